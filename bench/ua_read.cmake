t35_add_bench(bench_ua_read ${CMAKE_CURRENT_SOURCE_DIR}/ua_read.cpp LIBS t35_ua_services)
