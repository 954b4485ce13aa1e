# The OPC UA binary codec: the built-in types, the service structures and their encoding ids.
add_library(t35_ua_codec STATIC ua_binary.cpp ua_encoding_ids.cpp ua_structures.cpp ua_services.cpp
            ua_event_structures.cpp)
target_include_directories(t35_ua_codec PUBLIC ${PROJECT_SOURCE_DIR})

t35_add_test(ua_codec_tests ua_binary_test.cpp ua_services_test.cpp)
target_link_libraries(ua_codec_tests PRIVATE t35_ua_codec)
