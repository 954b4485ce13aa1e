# The services over the engine: the node model (namespace 0 and the engine's items), sessions,
# discovery, browsing, attributes, and the dispatcher that the channel layer calls.
add_library(t35_ua_services STATIC node_model.cpp session_manager.cpp discovery.cpp
            view_service.cpp index_range.cpp item_access.cpp attribute_service.cpp
            method_service.cpp server_services.cpp)
target_include_directories(t35_ua_services PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(t35_ua_services PUBLIC t35_ua_values t35_ua_codec t35_ua_ns0
                                             t35_ua_subscriptions t35_ua_events t35_toolkit
                                             Threads::Threads)

t35_add_test(ua_services_tests node_model_test.cpp server_services_test.cpp
             method_service_test.cpp)
target_link_libraries(ua_services_tests PRIVATE t35_ua_services)
