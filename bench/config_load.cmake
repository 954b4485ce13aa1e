t35_add_bench(bench_config_load ${CMAKE_CURRENT_SOURCE_DIR}/config_load.cpp LIBS t35_server_manager t35_testing)
