t35_add_fuzzer(fuzz_ua_requests ${CMAKE_CURRENT_SOURCE_DIR}/ua_requests.cc LIBS t35_ua_codec)
