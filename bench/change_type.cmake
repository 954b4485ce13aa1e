t35_add_bench(bench_change_type ${CMAKE_CURRENT_SOURCE_DIR}/change_type.cpp LIBS t35_platform)
