t35_add_bench(bench_plcsim_pty ${CMAKE_CURRENT_SOURCE_DIR}/plcsim_pty.cpp LIBS t35_plcsim)
