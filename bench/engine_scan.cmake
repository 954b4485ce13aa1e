t35_add_bench(bench_engine_scan ${CMAKE_CURRENT_SOURCE_DIR}/engine_scan.cpp LIBS t35_server_manager t35_plcsim t35_testing)
