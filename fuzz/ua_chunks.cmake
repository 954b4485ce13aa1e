t35_add_fuzzer(fuzz_ua_chunks ${CMAKE_CURRENT_SOURCE_DIR}/ua_chunks.cc LIBS t35_ua_channel)
