t35_add_bench(bench_engine_groups ${CMAKE_CURRENT_SOURCE_DIR}/engine_groups.cpp LIBS t35_server_manager t35_testing)
