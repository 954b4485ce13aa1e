# A blocking OPC UA client over the channel layer (SecurityPolicy None, anonymous session), for
# the product's tools.
add_library(t35_ua_client STATIC ua_client.cpp)
target_link_libraries(t35_ua_client PUBLIC t35_ua_channel t35_ua_codec t35_platform)

t35_add_test(ua_client_tests ua_client_test.cpp)
target_link_libraries(ua_client_tests PRIVATE t35_ua_client)
