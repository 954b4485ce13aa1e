t35_add_fuzzer(fuzz_ua_index_range ${CMAKE_CURRENT_SOURCE_DIR}/ua_index_range.cc LIBS t35_ua_services)
