# Events for OPC UA clients: the event vocabulary, the event filters, the catalog of event types
# (namespace 0 and the server's own, made from the engine's event categories) and the mapping of
# the engine's event notifications to OPC UA events.
add_library(t35_ua_events STATIC ua_event.cpp ua_event_filter.cpp event_catalog.cpp
            event_mapping.cpp engine_event_source.cpp)
target_include_directories(t35_ua_events PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(t35_ua_events PUBLIC t35_ua_codec t35_ua_ns0 t35_ua_values t35_toolkit)

t35_add_test(ua_events_tests ua_event_filter_test.cpp event_catalog_test.cpp
             event_mapping_test.cpp engine_event_source_test.cpp)
target_link_libraries(ua_events_tests PRIVATE t35_ua_events)
