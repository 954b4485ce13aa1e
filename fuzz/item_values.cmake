t35_add_fuzzer(fuzz_item_values ${CMAKE_CURRENT_SOURCE_DIR}/item_values.cc LIBS t35_snp)
