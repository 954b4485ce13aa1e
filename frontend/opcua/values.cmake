# Values between the engine and OPC UA: variants, DataValues, qualities and write results as
# StatusCodes. Shared by the attribute services and the subscriptions.
add_library(t35_ua_values STATIC value_mapping.cpp status_mapping.cpp)
target_include_directories(t35_ua_values PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(t35_ua_values PUBLIC t35_ua_codec t35_platform)

t35_add_test(ua_values_tests value_mapping_test.cpp status_mapping_test.cpp)
target_link_libraries(ua_values_tests PRIVATE t35_ua_values)
