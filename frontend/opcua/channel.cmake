# The OPC UA channel layer: the connection protocol, chunks, the secure channel and the TCP
# server that hands requests to a ServiceHandler.
add_library(t35_ua_channel STATIC
  ua_transport.cpp ua_chunk.cpp security_policy.cpp chunk_framer.cpp message_assembler.cpp
  chunk_splitter.cpp secure_channel.cpp endpoint_url.cpp tcp_server.cpp)
target_include_directories(t35_ua_channel PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(t35_ua_channel PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(t35_ua_channel PUBLIC t35_ua_codec t35_platform Threads::Threads)

# The client's side of the channel, for tests and fuzz targets.
add_library(t35_ua_channel_testing STATIC channel_test_client.cpp)
target_link_libraries(t35_ua_channel_testing PUBLIC t35_ua_channel)

t35_add_test(ua_channel_tests ua_transport_test.cpp ua_chunks_test.cpp secure_channel_test.cpp
             endpoint_url_test.cpp tcp_server_test.cpp)
target_compile_definitions(ua_channel_tests PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(ua_channel_tests PRIVATE t35_ua_channel_testing)

# GCC warns that ThreadSanitizer cannot see the fences in Asio's handler invocation; Asio
# also orders its handlers through its own mutexes, which ThreadSanitizer does see.
if(T35_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(t35_ua_channel PRIVATE -Wno-tsan)
  target_compile_options(ua_channel_tests PRIVATE -Wno-tsan)
endif()
