t35_add_fuzzer(fuzz_plcsim_request ${CMAKE_CURRENT_SOURCE_DIR}/plcsim_request.cc LIBS t35_plcsim)
