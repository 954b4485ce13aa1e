t35_add_fuzzer(fuzz_simulation_signal ${CMAKE_CURRENT_SOURCE_DIR}/simulation_signal.cc LIBS t35_engine)
