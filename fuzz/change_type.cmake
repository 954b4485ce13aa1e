t35_add_fuzzer(fuzz_change_type ${CMAKE_CURRENT_SOURCE_DIR}/change_type.cc LIBS t35_platform)
