t35_add_bench(bench_alarm_conditions ${CMAKE_CURRENT_SOURCE_DIR}/alarm_conditions.cpp LIBS t35_engine)
