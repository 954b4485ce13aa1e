t35_add_bench(bench_ua_events ${CMAKE_CURRENT_SOURCE_DIR}/ua_events.cpp LIBS t35_ua_subscriptions t35_ua_events)
