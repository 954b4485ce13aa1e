t35_add_fuzzer(fuzz_ua_event_filter ${CMAKE_CURRENT_SOURCE_DIR}/ua_event_filter.cc LIBS t35_ua_events)
