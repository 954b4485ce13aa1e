# Subscriptions and monitored items over the engine's groups, and the Publish service.
add_library(t35_ua_subscriptions STATIC monitored_item.cpp subscription.cpp
            subscription_service.cpp)
target_include_directories(t35_ua_subscriptions PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(t35_ua_subscriptions PUBLIC t35_ua_codec t35_ua_values t35_ua_events
                                                  t35_toolkit Threads::Threads)

t35_add_test(ua_subscriptions_tests subscription_service_test.cpp monitored_item_test.cpp
             event_items_test.cpp)
target_link_libraries(ua_subscriptions_tests PRIVATE t35_ua_subscriptions)
