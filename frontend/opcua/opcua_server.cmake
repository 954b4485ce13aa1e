# The facade the process starts: the listener, the services and the subscriptions joined.
add_library(t35_opcua_server STATIC opcua_server.cpp)
target_include_directories(t35_opcua_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(t35_opcua_server PUBLIC t35_ua_services t35_ua_subscriptions t35_ua_channel
                                              t35_toolkit)
