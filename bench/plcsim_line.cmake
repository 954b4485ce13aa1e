t35_add_bench(bench_plcsim_line ${CMAKE_CURRENT_SOURCE_DIR}/plcsim_line.cpp LIBS t35_plcsim)
