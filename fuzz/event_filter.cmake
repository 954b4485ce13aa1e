t35_add_fuzzer(fuzz_event_filter ${CMAKE_CURRENT_SOURCE_DIR}/event_filter.cc LIBS t35_toolkit_events)
