/*
 * Drives the subscription service through its own request methods and checks the answers, mostly
 * over a fake device and a clock the tests move by hand. A typical test creates a subscription,
 * adds monitored items, changes a device value, samples, sends a Publish and advances one
 * publishing interval. The answer lands in a shared holder that the test reads afterwards. That
 * order matters, since a cycle can send only what was sampled before it. Helpers build the
 * requests and flatten notifications into values per client handle, so expectations compare as
 * plain maps. The last test uses the system clock and real threads instead, and so waits for
 * conditions rather than counting cycles.
 */
#include "frontend/opcua/subscription_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/opcua/subscription.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

using t35::testing::DaRig;
using t35::testing::kManualRate;

constexpr std::uint32_t kSession = 7;
constexpr std::uint32_t kCurrentTimeNode = 2258;
// Keep-alive and lifetime counts are multiples of this interval: a keep-alive count of 3 falls due
// after 300 ms, which is three calls of Cycle.
constexpr std::int64_t kIntervalMs = 100;

t35::DataValue Good(t35::Variant v, FileTime timestamp = 0) {
  return t35::DataValue{std::move(v), kQualityGood, timestamp};
}

// A Publish request's answer, when it came.
struct Answer {
  // Held by the callback that stores the response and by both readers, so an answer may arrive on
  // another thread than the test's.
  std::mutex mu;
  std::optional<PublishResponse> response;
  bool answered() {
    std::scoped_lock lock(mu);
    return response.has_value();
  }
  // Call it only once answered() is true, because reading an empty optional is undefined. It
  // returns a copy, so the caller holds no lock while it inspects the response.
  PublishResponse get() {
    std::scoped_lock lock(mu);
    return *response;
  }
};

// The meaning of the value follows from the type: a percentage of the item's range for a percent
// deadband, plain value units for an absolute one.
ExtensionObject Filter(std::uint32_t trigger, std::uint32_t type, double value) {
  return ToExtensionObject(DataChangeFilter{trigger, type, value});
}

// A queue size of 1 keeps just the newest value between two messages; a test that needs the
// history raises it. At the default rate the tests move engine values themselves with SampleNow.
MonitoredItemCreateRequest ItemRequest(NodeId node, std::uint32_t client_handle,
                                       double sampling = kManualRate) {
  MonitoredItemCreateRequest c;
  c.item_to_monitor.node_id = std::move(node);
  c.requested_parameters.client_handle = client_handle;
  c.requested_parameters.sampling_interval = sampling;
  c.requested_parameters.queue_size = 1;
  return c;
}

// String ids in namespace 1 lead to items of the DA server, while numeric ids in namespace 0 go to
// the rig's sampler.
MonitoredItemCreateRequest EngineItem(const std::string& item_id, std::uint32_t client_handle,
                                      double sampling = kManualRate) {
  return ItemRequest(NodeId::String(1, item_id), client_handle, sampling);
}

// Keeps the order of the message. A keep-alive, which has no notification data, gives an empty
// list.
std::vector<MonitoredItemNotification> Changes(const PublishResponse& r) {
  std::vector<MonitoredItemNotification> out;
  for (const ExtensionObject& object : r.notification_message.notification_data) {
    DataChangeNotification changes;
    // Objects of another kind, such as a status change, fail to decode here and are skipped
    // without failing the test.
    if (FromExtensionObject(object, &changes) == kGood) {
      out.insert(out.end(), changes.monitored_items.begin(), changes.monitored_items.end());
    }
  }
  return out;
}

double NumberOf(const DataValue& v) {
  // Throws when the value has no element, so ValuesByHandle checks for that first.
  const VariantElement& e = v.value.elements.at(0);
  if (const auto* i = std::get_if<std::int64_t>(&e)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&e)) return static_cast<double>(*u);
  // Any element type other than the three numeric ones throws here, so an unexpected type ends the
  // test instead of turning into a wrong number.
  return std::get<double>(e);
}

// The values each client handle got, in order (values without a number left out).
std::map<std::uint32_t, std::vector<double>> ValuesByHandle(const PublishResponse& r) {
  std::map<std::uint32_t, std::vector<double>> out;
  for (const MonitoredItemNotification& n : Changes(r)) {
    // A handle gets its map entry only when it has a value, so comparing the whole map also proves
    // that no other item reported one.
    if (!n.value.value.elements.empty()) out[n.client_handle].push_back(NumberOf(n.value));
  }
  return out;
}

// A DA server over the fake device, the service on the same fake clock run by hand, and a
// sampler for namespace 0 that knows one node (CurrentTime, whose value the test sets).
struct Rig {
  // The callbacks capture this, so the rig has to stay where it was built; its mutex members
  // already rule out copying and moving. Manual timing leaves sampling and cycles to the test's
  // calls.
  explicit Rig(ServerLimits server_limits = {}, EngineSettings engine = t35::testing::RigSettings())
      : da(engine),
        limits(server_limits),
        service(
            *da.server, limits, da.clock, [this](std::string_view line) { Log(line); },
            [this](const NodeId& node, std::uint32_t attribute) { return Sample(node, attribute); },
            SubscriptionService::Timing::kManual) {}

  void Log(std::string_view line) {
    std::scoped_lock lock(mu);
    log.emplace_back(line);
  }
  DataValue Sample(const NodeId& node, std::uint32_t attribute) {
    DataValue v;
    // The node is checked before the attribute, so a wrong attribute on an unknown node reports
    // the node. Either refusal leaves the value empty.
    if (node != NodeId::Numeric(0, kCurrentTimeNode)) {
      v.status = kBadNodeIdUnknown;
    } else if (attribute != kAttributeValue) {
      v.status = kBadAttributeIdInvalid;
    } else {
      std::scoped_lock lock(mu);
      v.value.type = BuiltinType::kInt32;
      // The 32-bit value is stored widened to 64 bits, the signed alternative that NumberOf looks
      // for first.
      v.value.elements.emplace_back(std::int64_t{node_value});
      v.has_value = true;
    }
    v.has_status = v.status != kGood;
    return v;
  }

  // The default lifetime of 100 cycles is long enough that no short test loses its subscription by
  // accident. A limit of 0 notifications asks for no limit and is revised to the server's maximum.
  std::uint32_t CreateSubscription(std::uint32_t keep_alive = 3, std::uint32_t lifetime = 100,
                                   std::uint32_t max_notifications = 0) {
    CreateSubscriptionRequest req;
    req.requested_publishing_interval = kIntervalMs;
    req.requested_max_keep_alive_count = keep_alive;
    req.requested_lifetime_count = lifetime;
    req.max_notifications_per_publish = max_notifications;
    req.publishing_enabled = true;
    CreateSubscriptionResponse r;
    // The callback writes to a local by reference and the result is read right after the call, so
    // this relies on the service answering before it returns. The other request helpers do the
    // same, except Publish.
    service.CreateSubscription(kSession, req, [&](CreateSubscriptionResponse x) { r = x; });
    EXPECT_EQ(r.response_header.service_result, kGood);
    return r.subscription_id;
  }

  // Returns the whole response, because a refusal can concern the entire request (the service
  // result) or a single item (its own status).
  CreateMonitoredItemsResponse Monitor(std::uint32_t sub,
                                       std::vector<MonitoredItemCreateRequest> items,
                                       std::uint32_t timestamps = kTimestampsBoth) {
    CreateMonitoredItemsRequest req;
    req.subscription_id = sub;
    req.timestamps_to_return = timestamps;
    req.items_to_create = std::move(items);
    CreateMonitoredItemsResponse r;
    service.CreateMonitoredItems(kSession, req, [&](CreateMonitoredItemsResponse x) { r = x; });
    return r;
  }

  // The answer may come now, in a later cycle or not at all, so callback and test share ownership
  // of the holder. A timeout hint of 0 sets no limit on the wait.
  std::shared_ptr<Answer> Publish(std::vector<SubscriptionAcknowledgement> acks = {},
                                  std::uint32_t timeout_hint_ms = 0) {
    auto answer = std::make_shared<Answer>();
    PublishRequest req;
    req.request_header.timeout_hint = timeout_hint_ms;
    req.subscription_acknowledgements = std::move(acks);
    service.Publish(kSession, req, [answer](PublishResponse r) {
      std::scoped_lock lock(answer->mu);
      answer->response = std::move(r);
    });
    return answer;
  }

  // One publishing cycle by the fake clock.
  void Cycle() {
    // The clock moves first, since RunDue acts on what is due at the current time.
    da.clock.Advance(kIntervalMs);
    service.RunDue();
  }
  // The groups update, then a cycle answers a Publish sent for it.
  PublishResponse Step() {
    // Needs something to send in this cycle, a change or a due keep-alive. It also needs an empty
    // Publish queue, because an older waiting request would take the message meant for this one.
    service.SampleNow();
    auto answer = Publish();
    Cycle();
    EXPECT_TRUE(answer->answered());
    // Without an answer the test has already failed; the empty response lets the caller go on
    // without reading an empty optional.
    return answer->answered() ? answer->get() : PublishResponse{};
  }

  DaRig da;
  ServerLimits limits;
  std::mutex mu;
  std::vector<std::string> log;  // guarded by mu
  std::int32_t node_value = 1;   // guarded by mu
  // Declared last so that it is built after the clock, mutex, log and node value its callbacks
  // use, and destroyed before them.
  SubscriptionService service;
};

TEST(SubscriptionSettings, RevisedIntoTheServersBounds) {
  struct Case {
    double interval;
    std::uint32_t keep_alive, lifetime, max_notifications;
    double want_interval;
    std::uint32_t want_keep_alive, want_lifetime, want_max;
  };
  // In the last row -5 becomes the fastest interval, 50 ms. One hour holds 72000 of those, which
  // caps the keep-alive count, and three times that gives the lifetime of 216000. In the row
  // before, a single interval already lasts an hour, so the keep-alive count falls from 5 to 1,
  // while the lifetime of 100 is above 3 and stays.
  const Case cases[] = {
      {1000, 10, 30, 0, 1000, 10, 30, kMaxNotificationsPerMessage},
      {10, 0, 0, 5, 50, kDefaultKeepAliveCount, 30, 5},  // fastest interval, default keep-alive
      {std::nan(""), 2, 1, 0, 50, 2, 6, kMaxNotificationsPerMessage},  // lifetime >= 3 keep-alives
      {1e12, 5, 100, 20000, 3600000, 1, 100, kMaxNotificationsPerMessage},  // 1 h at most
      {-5, 100000, 0, 0, 50, 72000, 216000, kMaxNotificationsPerMessage},   // keep-alive <= 1 h
  };
  for (const Case& c : cases) {
    // The function takes the lifetime before the keep-alive count, the reverse of their order in
    // Case. Both have the same type, so a swap would still compile.
    const SubscriptionSettings s =
        ReviseSettings(c.interval, c.lifetime, c.keep_alive, c.max_notifications, 0);
    EXPECT_EQ(s.publishing_interval_ms, c.want_interval) << c.interval;
    EXPECT_EQ(s.max_keep_alive_count, c.want_keep_alive) << c.interval;
    EXPECT_EQ(s.lifetime_count, c.want_lifetime) << c.interval;
    EXPECT_EQ(s.max_notifications, c.want_max) << c.interval;
  }
}

TEST(Subscriptions, FirstValueThenChangesInTheNextPublish) {
  Rig rig;
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(5)));
  const std::uint32_t sub = rig.CreateSubscription();
  const auto created = rig.Monitor(sub, {EngineItem("Dev.I2", 11)});
  // An assertion that stops the test, because the next lines index into the results.
  ASSERT_EQ(created.results.size(), 1u);
  EXPECT_EQ(created.results[0].status_code, kGood);
  EXPECT_EQ(created.results[0].revised_sampling_interval, kManualRate);
  EXPECT_EQ(created.results[0].revised_queue_size, 1u);
  EXPECT_EQ(rig.da.server->group_count(), 1u);

  PublishResponse first = rig.Step();
  EXPECT_EQ(first.subscription_id, sub);
  EXPECT_EQ(first.notification_message.sequence_number, 1u);
  EXPECT_EQ(ValuesByHandle(first), (std::map<std::uint32_t, std::vector<double>>{{11, {5}}}));
  const std::vector<MonitoredItemNotification> changes = Changes(first);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].value.has_source_timestamp);
  EXPECT_TRUE(changes[0].value.has_server_timestamp);
  // Message 1 stays available for a Republish until the client acknowledges it.
  EXPECT_EQ(first.available_sequence_numbers, std::vector<std::uint32_t>{1});

  // Only the timestamp moved (the clock advanced): nothing to report, a keep-alive comes.
  rig.service.SampleNow();
  auto quiet = rig.Publish();
  rig.Cycle();
  // One quiet cycle is fewer than the keep-alive count of 3, so the request stays queued and can
  // carry the next change.
  EXPECT_FALSE(quiet->answered());

  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(6)));
  rig.service.SampleNow();
  rig.Cycle();
  ASSERT_TRUE(quiet->answered());
  EXPECT_EQ(ValuesByHandle(quiet->get()),
            (std::map<std::uint32_t, std::vector<double>>{{11, {6}}}));
  // The quiet cycle in between used no sequence number, so the second message with data is number
  // 2.
  EXPECT_EQ(quiet->get().notification_message.sequence_number, 2u);
}

// Device timestamps move with every read, so the engine's groups (AlwaysUpdateTimestamp on)
// deliver changes inside their deadband too: the monitored item holds them back itself.
TEST(Subscriptions, DeadbandsHoldBackSmallChangesWhoseTimestampMoved) {
  Rig rig;
  // The test means something only with this setting on; otherwise the engine's groups could hold
  // back the small changes before the monitored item sees them.
  ASSERT_NE(rig.da.settings.always_update_timestamp, 0u);
  FileTime stamp = kFileTimeUnixEpoch;
  const auto set = [&](const char16_t* item, double value, std::uint16_t quality = kQualityGood) {
    // Each call moves the timestamp on, so even an unchanged value arrives as a new reading.
    rig.da.device.Set(item, t35::DataValue{t35::Variant::R8(value), quality, stamp += 10'000});
  };
  set(u"Dev.R8", 40);
  set(u"Dev.R8NoRange", 1.5);
  const std::uint32_t sub = rig.CreateSubscription();
  auto percent = EngineItem("Dev.R8", 1);  // 10 % of the range 0..200: 20
  percent.requested_parameters.filter =
      Filter(kDataChangeTriggerStatusValue, kDeadbandTypePercent, 10);
  auto absolute = EngineItem("Dev.R8NoRange", 2);
  absolute.requested_parameters.filter =
      Filter(kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, 1.0);
  const auto created = rig.Monitor(sub, {percent, absolute});
  ASSERT_EQ(created.results.size(), 2u);
  EXPECT_EQ(created.results[0].status_code, kGood);
  EXPECT_EQ(created.results[1].status_code, kGood);
  EXPECT_EQ(rig.da.server->group_count(), 2u);  // one group per deadband
  // The first value has nothing to be compared with, so both items report regardless of their
  // deadband.
  EXPECT_EQ(ValuesByHandle(rig.Step()),
            (std::map<std::uint32_t, std::vector<double>>{{1, {40}}, {2, {1.5}}}));

  set(u"Dev.R8", 40.03);
  set(u"Dev.R8NoRange", 2.4);
  // Held back here: 40.03 is 0.03 from 40 and 2.4 is 0.9 from 1.5. In the next step 59 is 19 from
  // 40, still within 20, but 2.6 is 1.1 from 1.5 and passes, although it is just 0.2 from the 2.4
  // sampled in between.
  rig.service.SampleNow();
  set(u"Dev.R8", 59);
  set(u"Dev.R8NoRange", 2.6);
  // Each compares with what it last reported, not with the value before.
  EXPECT_EQ(ValuesByHandle(rig.Step()), (std::map<std::uint32_t, std::vector<double>>{{2, {2.6}}}));

  set(u"Dev.R8", 61);  // 21 from 40
  EXPECT_EQ(ValuesByHandle(rig.Step()), (std::map<std::uint32_t, std::vector<double>>{{1, {61}}}));
  set(u"Dev.R8", 61, kQualityCommFailure);  // a status change always passes
  // The value is still 61, so the deadband alone would hold this back. The test reads the raw
  // changes because ValuesByHandle drops the status.
  const auto changes = Changes(rig.Step());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].client_handle, 1u);
  EXPECT_TRUE(IsBad(changes[0].value.status));
}

// A percent deadband needs the item's engineering range; the item gets it when its filter
// changes to one, and is refused one without a range.
TEST(MonitoredItems, PercentDeadbandSetByModifyUsesTheRange) {
  Rig rig;
  FileTime stamp = kFileTimeUnixEpoch;
  const auto set = [&](const char16_t* item, double value) {
    rig.da.device.Set(item, Good(t35::Variant::R8(value), stamp += 10'000));
  };
  set(u"Dev.R8", 100);
  set(u"Dev.R8NoRange", 100);
  const std::uint32_t sub = rig.CreateSubscription();
  const auto created = rig.Monitor(sub, {EngineItem("Dev.R8", 1), EngineItem("Dev.R8NoRange", 2)});
  ASSERT_EQ(created.results.size(), 2u);
  EXPECT_EQ(ValuesByHandle(rig.Step()),
            (std::map<std::uint32_t, std::vector<double>>{{1, {100}}, {2, {100}}}));

  ModifyMonitoredItemsRequest req;
  req.subscription_id = sub;
  req.timestamps_to_return = kTimestampsBoth;
  // A modify request carries the full set of parameters, so handle, rate and queue size are sent
  // again with their old values and just the filter changes.
  for (std::size_t i = 0; i < 2; ++i) {
    MonitoredItemModifyRequest m;
    m.monitored_item_id = created.results[i].monitored_item_id;
    m.requested_parameters.client_handle = static_cast<std::uint32_t>(i + 1);
    m.requested_parameters.sampling_interval = kManualRate;
    m.requested_parameters.queue_size = 1;
    m.requested_parameters.filter =
        Filter(kDataChangeTriggerStatusValue, kDeadbandTypePercent, 5);  // 10 of 0..200
    req.items_to_modify.push_back(m);
  }
  ModifyMonitoredItemsResponse modified;
  rig.service.ModifyMonitoredItems(kSession, req,
                                   [&](ModifyMonitoredItemsResponse x) { modified = x; });
  ASSERT_EQ(modified.results.size(), 2u);
  EXPECT_EQ(modified.results[0].status_code, kGood);
  // The item without a range is refused the filter and keeps its old settings, which the later
  // report of 101 confirms.
  EXPECT_EQ(modified.results[1].status_code, kBadMonitoredItemFilterUnsupported);
  // The moved item reports its value again, then holds back what stays within 10.
  EXPECT_EQ(ValuesByHandle(rig.Step()), (std::map<std::uint32_t, std::vector<double>>{{1, {100}}}));
  set(u"Dev.R8", 109);
  set(u"Dev.R8NoRange", 101);  // no filter: reported
  // 109 is 9 from the last reported 100 and stays within the deadband of 10, while the other item
  // reports a change of 1.
  EXPECT_EQ(ValuesByHandle(rig.Step()), (std::map<std::uint32_t, std::vector<double>>{{2, {101}}}));
  set(u"Dev.R8", 111);
  // 111 passes because it is 11 from the reported 100; measured from the withheld 109 it would be
  // just 2.
  EXPECT_EQ(ValuesByHandle(rig.Step()), (std::map<std::uint32_t, std::vector<double>>{{1, {111}}}));
}

TEST(Subscriptions, KeepAliveAtFirstCycleThenEveryKeepAliveCount) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription(/*keep_alive=*/3);
  auto first = rig.Publish();
  // The first cycle answers even with nothing to report and well before the keep-alive count of 3
  // is reached, so the client learns early that the subscription works.
  rig.Cycle();
  ASSERT_TRUE(first->answered());
  EXPECT_EQ(first->get().subscription_id, sub);
  EXPECT_TRUE(first->get().notification_message.notification_data.empty());
  EXPECT_EQ(first->get().notification_message.sequence_number, 1u);  // the next, not used up

  auto second = rig.Publish();
  rig.Cycle();
  // Counting starts anew after the first keep-alive: two quiet cycles leave the request waiting
  // and the third answers it.
  rig.Cycle();
  EXPECT_FALSE(second->answered());
  rig.Cycle();
  ASSERT_TRUE(second->answered());
  EXPECT_TRUE(second->get().notification_message.notification_data.empty());
  // A keep-alive names the number the next data message will have. No data was sent, so it is
  // still 1, and nothing is stored for a Republish either.
  EXPECT_EQ(second->get().notification_message.sequence_number, 1u);
  EXPECT_TRUE(second->get().available_sequence_numbers.empty());
}

TEST(Subscriptions, LateSubscriptionAnswersTheNextPublishAtOnce) {
  Rig rig;
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(8)));
  const std::uint32_t sub = rig.CreateSubscription();
  rig.Monitor(sub, {EngineItem("Dev.I2", 1)});
  rig.service.SampleNow();
  rig.Cycle();  // something to send, no Publish waiting
  auto answer = rig.Publish();
  // Answered inside the Publish call itself, without another cycle, because the subscription
  // already had a message it could not send.
  ASSERT_TRUE(answer->answered());
  EXPECT_EQ(ValuesByHandle(answer->get()).at(1), std::vector<double>{8});
}

TEST(Subscriptions, QueuedPublishRequestsCarryABurstBeyondTheMessageLimit) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription(3, 100, /*max_notifications=*/2);
  std::vector<MonitoredItemCreateRequest> items;
  // Five items on the same device item, told apart by handle; the test counts notifications and
  // does not look at their values.
  for (std::uint32_t h = 1; h <= 5; ++h) items.push_back(EngineItem("Dev.I2", h));
  rig.Monitor(sub, items);
  rig.service.SampleNow();
  std::vector<std::shared_ptr<Answer>> answers;
  // One request more than the burst needs, to show that the spare one is not used up by an empty
  // message.
  for (int i = 0; i < 4; ++i) answers.push_back(rig.Publish());
  rig.Cycle();
  std::vector<std::size_t> sizes;
  std::vector<bool> more;
  std::vector<std::uint32_t> sequence;
  // One cycle splits the five notifications as 2 + 2 + 1 over the three oldest requests. The flag
  // for more is set on the first two, and each message has its own sequence number.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(answers[i]->answered()) << i;
    sizes.push_back(Changes(answers[i]->get()).size());
    more.push_back(answers[i]->get().more_notifications);
    sequence.push_back(answers[i]->get().notification_message.sequence_number);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(sequence, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(answers[3]->answered());  // waits for the next change or keep-alive
}

TEST(Subscriptions, AcknowledgeAndRepublish) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  rig.Monitor(sub, {EngineItem("Dev.I2", 1)});
  const PublishResponse sent = rig.Step();
  ASSERT_EQ(sent.notification_message.sequence_number, 1u);

  const auto republish = [&](std::uint32_t sequence) {
    RepublishRequest req;
    req.subscription_id = sub;
    req.retransmit_sequence_number = sequence;
    RepublishResponse r;
    rig.service.Republish(kSession, req, [&](RepublishResponse x) { r = x; });
    return r;
  };
  RepublishResponse again = republish(1);
  EXPECT_EQ(again.response_header.service_result, kGood);
  // Republish returns the message as it was sent, so the whole message is compared and not just
  // its number.
  EXPECT_EQ(again.notification_message, sent.notification_message);
  EXPECT_EQ(republish(2).response_header.service_result, kBadMessageNotAvailable);

  // The first acknowledgement releases message 1, the second finds it gone, and the third names an
  // unknown subscription. Their statuses come back in the same order with the answer to this
  // Publish.
  auto acked = rig.Publish({{sub, 1}, {sub, 1}, {sub + 100, 1}});
  for (int i = 0; i < 3; ++i) rig.Cycle();  // the keep-alive answers it
  ASSERT_TRUE(acked->answered());
  EXPECT_EQ(acked->get().results,
            (std::vector<StatusCode>{kGood, kBadSequenceNumberUnknown, kBadSubscriptionIdInvalid}));
  EXPECT_TRUE(acked->get().available_sequence_numbers.empty());
  // An acknowledged message is dropped, so it can no longer be sent again.
  EXPECT_EQ(republish(1).response_header.service_result, kBadMessageNotAvailable);
}

TEST(Subscriptions, PublishRefusals) {
  ServerLimits limits;
  limits.max_publish_requests_per_session = 2;
  Rig rig(limits);
  // With no subscription there is nothing that could ever answer the request, so it is refused at
  // once rather than queued.
  auto lonely = rig.Publish();
  ASSERT_TRUE(lonely->answered());
  EXPECT_EQ(lonely->get().response_header.service_result, kBadNoSubscription);

  rig.CreateSubscription();
  auto oldest = rig.Publish();
  auto middle = rig.Publish();
  EXPECT_FALSE(oldest->answered());
  // The third request exceeds the limit of 2, and the oldest waiting one is pushed out to make
  // room. The new request is queued.
  auto newest = rig.Publish();
  ASSERT_TRUE(oldest->answered());
  EXPECT_EQ(oldest->get().response_header.service_result, kBadTooManyPublishRequests);
  EXPECT_FALSE(middle->answered());
  EXPECT_FALSE(newest->answered());
  rig.Cycle();  // the first keep-alive takes the middle one
  EXPECT_TRUE(middle->answered());

  // A request that waits past its timeout hint.
  auto hinted = rig.Publish({}, 150);
  // After this cycle the request has waited 100 of its 150 ms; the next brings it to 200 ms and it
  // times out.
  rig.Cycle();
  EXPECT_FALSE(hinted->answered());
  rig.Cycle();
  ASSERT_TRUE(hinted->answered());
  EXPECT_EQ(hinted->get().response_header.service_result, kBadTimeout);
  // This request has no hint, and two cycles since the last keep-alive are fewer than 3, so it
  // neither times out nor gets a message.
  EXPECT_FALSE(newest->answered());
}

TEST(Subscriptions, PublishingDisabledSendsOnlyKeepAlives) {
  Rig rig;
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(1)));
  // A keep-alive count of 1 gives every quiet cycle a message, so Step gets its answer even while
  // publishing is off.
  const std::uint32_t sub = rig.CreateSubscription(/*keep_alive=*/1);
  rig.Monitor(sub, {EngineItem("Dev.I2", 1)});
  const auto set_publishing = [&](bool enabled) {
    SetPublishingModeRequest req;
    req.publishing_enabled = enabled;
    // The second id is unknown, to check that each id gets its own status and a bad one does not
    // stop the other.
    req.subscription_ids = {sub, sub + 1};
    SetPublishingModeResponse r;
    rig.service.SetPublishingMode(kSession, req, [&](SetPublishingModeResponse x) { r = x; });
    EXPECT_EQ(r.results, (std::vector<StatusCode>{kGood, kBadSubscriptionIdInvalid}));
  };
  set_publishing(false);
  const PublishResponse quiet = rig.Step();
  EXPECT_TRUE(quiet.notification_message.notification_data.empty());
  set_publishing(true);
  // The item was sampled while publishing was off; its value was kept and goes out once publishing
  // is back on.
  EXPECT_EQ(ValuesByHandle(rig.Step()).at(1), std::vector<double>{1});
}

TEST(Subscriptions, LifetimeExpiryDeletesAndTellsTheNextPublish) {
  Rig rig;
  // The lifetime has to be at least three times the keep-alive count, so 1 and 3 give the shortest
  // one possible.
  const std::uint32_t sub = rig.CreateSubscription(/*keep_alive=*/1, /*lifetime=*/3);
  rig.Monitor(sub, {EngineItem("Dev.I2", 1)});
  EXPECT_EQ(rig.da.server->group_count(), 1u);
  // No Publish arrives in these three cycles, which uses up the lifetime. The groups and items are
  // gone by the end of the same RunDue.
  for (int i = 0; i < 3; ++i) rig.Cycle();
  EXPECT_EQ(rig.service.subscription_count(), 0u);
  EXPECT_EQ(rig.da.server->group_count(), 0u);
  EXPECT_EQ(rig.da.server->item_count(), 0u);

  auto told = rig.Publish();
  ASSERT_TRUE(told->answered());
  // The subscription no longer exists, yet its id is still reported once with the reason; the
  // Publish after that finds no subscription.
  EXPECT_EQ(told->get().subscription_id, sub);
  ASSERT_EQ(told->get().notification_message.notification_data.size(), 1u);
  StatusChangeNotification status;
  ASSERT_EQ(FromExtensionObject(told->get().notification_message.notification_data[0], &status),
            kGood);
  EXPECT_EQ(status.status, kBadTimeout);
  auto after = rig.Publish();
  ASSERT_TRUE(after->answered());
  EXPECT_EQ(after->get().response_header.service_result, kBadNoSubscription);
  std::scoped_lock lock(rig.mu);
  ASSERT_EQ(rig.log.size(), 1u);
  EXPECT_NE(rig.log[0].find("expired"), std::string::npos);
}

TEST(Subscriptions, DeleteSubscriptionsAndSessionCloseFreeTheGroups) {
  Rig rig;
  const std::uint32_t a = rig.CreateSubscription();
  const std::uint32_t b = rig.CreateSubscription();
  rig.Monitor(a, {EngineItem("Dev.I2", 1), EngineItem("Dev.R8", 2, 5000)});
  rig.Monitor(b, {EngineItem("Dev.I2", 3)});
  // Groups are not shared between subscriptions: the first has one for each of its two rates, and
  // the second has its own although its rate matches one of them.
  EXPECT_EQ(rig.da.server->group_count(), 3u);
  auto waiting = rig.Publish();

  DeleteSubscriptionsRequest del;
  // The sum is larger than either id, so it names neither subscription.
  del.subscription_ids = {a, a + b + 100};
  DeleteSubscriptionsResponse deleted;
  rig.service.DeleteSubscriptions(kSession, del,
                                  [&](DeleteSubscriptionsResponse x) { deleted = x; });
  EXPECT_EQ(deleted.results, (std::vector<StatusCode>{kGood, kBadSubscriptionIdInvalid}));
  rig.service.RunDue();  // the groups leave on the service's thread
  EXPECT_EQ(rig.da.server->group_count(), 1u);
  EXPECT_FALSE(waiting->answered());  // b still publishes

  // Closing answers the waiting request at once, while the engine's groups leave at the next
  // RunDue.
  rig.service.SessionClosed(kSession, true);
  ASSERT_TRUE(waiting->answered());
  EXPECT_EQ(waiting->get().response_header.service_result, kBadSessionClosed);
  rig.service.RunDue();
  EXPECT_EQ(rig.da.server->group_count(), 0u);
  EXPECT_EQ(rig.da.server->item_count(), 0u);
  EXPECT_EQ(rig.service.subscription_count(), 0u);
}

TEST(Subscriptions, LastSubscriptionDeletedAnswersWaitingPublishes) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  auto waiting = rig.Publish();
  DeleteSubscriptionsRequest del;
  del.subscription_ids = {sub};
  rig.service.DeleteSubscriptions(kSession, del, [](DeleteSubscriptionsResponse) {});
  // Answered within the delete call, without RunDue: the session has no subscription left that
  // could ever answer the request.
  ASSERT_TRUE(waiting->answered());
  EXPECT_EQ(waiting->get().response_header.service_result, kBadNoSubscription);
}

TEST(Subscriptions, ChannelLostDropsWaitingPublishesUnanswered) {
  Rig rig;
  rig.CreateSubscription();
  auto dropped = rig.Publish();
  rig.service.ChannelLost(kSession);
  // Requests are served oldest first, so the earlier one would have taken the keep-alive had it
  // stayed in the queue. The subscription itself outlives the channel.
  auto fresh = rig.Publish();
  rig.Cycle();
  EXPECT_FALSE(dropped->answered());
  EXPECT_TRUE(fresh->answered());  // the first keep-alive
}

TEST(MonitoredItems, RefusedItemsGetTheirOwnStatus) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  auto bad_mode = EngineItem("Dev.I2", 1);
  // The value is outside the three monitoring modes; the trigger of 3 below is out of range in the
  // same way.
  bad_mode.monitoring_mode = 3;
  auto bad_trigger = EngineItem("Dev.I2", 1);
  bad_trigger.requested_parameters.filter = Filter(3, kDeadbandTypeNone, 0);
  auto bad_percent = EngineItem("Dev.R8", 1);
  bad_percent.requested_parameters.filter =
      Filter(kDataChangeTriggerStatusValue, kDeadbandTypePercent, 101);
  auto node_deadband = ItemRequest(NodeId::Numeric(0, kCurrentTimeNode), 1);
  node_deadband.requested_parameters.filter =
      Filter(kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, 1);
  auto event_filter = EngineItem("Dev.I2", 1);
  event_filter.requested_parameters.filter.type_id = NodeId::Numeric(0, 727);
  event_filter.requested_parameters.filter.encoding = ExtensionObject::Encoding::kByteString;
  auto ranged = EngineItem("Dev.I2", 1);
  ranged.item_to_monitor.index_range = "1:2";
  auto attribute = ItemRequest(NodeId::Numeric(0, kCurrentTimeNode), 1);
  attribute.item_to_monitor.attribute_id = kAttributeDataType;

  // Takes the request by value, so the filter goes onto a copy.
  const auto with_percent = [](MonitoredItemCreateRequest c) {
    c.requested_parameters.filter = Filter(kDataChangeTriggerStatusValue, kDeadbandTypePercent, 10);
    return c;
  };

  // All cases go out in one request, and the last, valid one shows that refused items do not stop
  // the others. A missing item or a failed bind takes precedence over the deadband: Dev.Nope
  // reports an unknown node even with a percent filter that needs a range.
  const std::vector<std::pair<MonitoredItemCreateRequest, StatusCode>> cases = {
      {EngineItem("Dev.Nope", 1), kBadNodeIdUnknown},
      {with_percent(EngineItem("Dev.R8NoRange", 1)), kBadMonitoredItemFilterUnsupported},
      {with_percent(EngineItem("Dev.I2", 1)), kBadMonitoredItemFilterUnsupported},
      {with_percent(EngineItem("Dev.Nope", 1)), kBadNodeIdUnknown},
      {with_percent(EngineItem("Dev.BindFails", 1)), kBadTypeMismatch},
      {EngineItem("Dev..I2", 1), kBadNodeIdUnknown},
      {EngineItem("Dev.BindFails", 1), kBadTypeMismatch},
      {ItemRequest(NodeId::Numeric(0, 1), 1), kBadNodeIdUnknown},
      {attribute, kBadAttributeIdInvalid},
      {bad_mode, kBadMonitoringModeInvalid},
      {bad_trigger, kBadMonitoredItemFilterInvalid},
      {bad_percent, kBadDeadbandFilterInvalid},
      {node_deadband, kBadMonitoredItemFilterUnsupported},
      {event_filter, kBadMonitoredItemFilterUnsupported},
      {ranged, kBadIndexRangeInvalid},
      {EngineItem("Dev.I2", 1), kGood},
  };
  std::vector<MonitoredItemCreateRequest> items;
  for (const auto& [item, status] : cases) items.push_back(item);
  const auto created = rig.Monitor(sub, items);
  ASSERT_EQ(created.results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(created.results[i].status_code, cases[i].second) << i;
  }
  // Refused items leave nothing behind, neither in the service nor in the DA server.
  EXPECT_EQ(rig.service.monitored_item_count(), 1u);
  EXPECT_EQ(rig.da.server->item_count(), 1u);

  // These faults concern the request as a whole, so they show in the service result and not in a
  // status per item.
  EXPECT_EQ(rig.Monitor(sub + 1, {EngineItem("Dev.I2", 1)}).response_header.service_result,
            kBadSubscriptionIdInvalid);
  EXPECT_EQ(rig.Monitor(sub, {}).response_header.service_result, kBadNothingToDo);
  EXPECT_EQ(rig.Monitor(sub, {EngineItem("Dev.I2", 1)}, 4).response_header.service_result,
            kBadTimestampsToReturnInvalid);
}

TEST(MonitoredItems, TenThousandItemsInOneGroupAndOneMessage) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(3)));
  std::vector<MonitoredItemCreateRequest> items;
  for (std::uint32_t h = 0; h < 10000; ++h) items.push_back(EngineItem("Dev.I2", h));
  const auto created = rig.Monitor(sub, items);
  ASSERT_EQ(created.results.size(), 10000u);
  for (const MonitoredItemCreateResult& result : created.results) {
    // Stops at the first failure instead of printing up to ten thousand of them.
    ASSERT_EQ(result.status_code, kGood);
  }
  // Same subscription, same rate and no deadband, so all the items share a group.
  EXPECT_EQ(rig.da.server->group_count(), 1u);
  EXPECT_EQ(rig.da.server->item_count(), 10000u);
  const PublishResponse r = rig.Step();
  EXPECT_EQ(Changes(r).size(), 10000u);
  // The subscription asked for no limit, so the server's own maximum has to admit all 10000
  // notifications in a single message.
  EXPECT_FALSE(r.more_notifications);
}

TEST(MonitoredItems, MonitoringModes) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(1)));
  const auto created = rig.Monitor(sub, {EngineItem("Dev.I2", 1)});
  const std::uint32_t id = created.results.at(0).monitored_item_id;
  const auto set_mode = [&](std::uint32_t mode) {
    SetMonitoringModeRequest req;
    req.subscription_id = sub;
    req.monitoring_mode = mode;
    req.monitored_item_ids = {id, id + 100};
    SetMonitoringModeResponse r;
    rig.service.SetMonitoringMode(kSession, req, [&](SetMonitoringModeResponse x) { r = x; });
    EXPECT_EQ(r.results, (std::vector<StatusCode>{kGood, kBadMonitoredItemIdInvalid}));
  };
  EXPECT_EQ(ValuesByHandle(rig.Step()).at(1), std::vector<double>{1});

  set_mode(kMonitoringModeSampling);  // queued, not reported
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(2)));
  rig.service.SampleNow();
  auto waiting = rig.Publish();
  rig.Cycle();
  EXPECT_FALSE(waiting->answered());
  // The 2 sampled in the meantime stayed in the item's queue, so the next cycle delivers it
  // without new sampling.
  set_mode(kMonitoringModeReporting);
  rig.Cycle();
  ASSERT_TRUE(waiting->answered());
  EXPECT_EQ(ValuesByHandle(waiting->get()).at(1), std::vector<double>{2});

  set_mode(kMonitoringModeDisabled);  // nothing sampled
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(3)));
  rig.service.SampleNow();
  // With the cycle after the Publish these make three since the last message, which is when the
  // keep-alive falls due.
  for (int i = 0; i < 2; ++i) rig.Cycle();
  auto keep_alive = rig.Publish();
  rig.Cycle();
  ASSERT_TRUE(keep_alive->answered());
  EXPECT_TRUE(Changes(keep_alive->get()).empty());
  set_mode(kMonitoringModeReporting);  // reports the current value again
  EXPECT_EQ(ValuesByHandle(rig.Step()).at(1), std::vector<double>{3});
}

TEST(MonitoredItems, QueueKeepsTheNewestAndMarksTheLoss) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  auto queued = EngineItem("Dev.I2", 1);
  queued.requested_parameters.queue_size = 3;
  rig.Monitor(sub, {queued});
  for (std::int16_t v = 1; v <= 5; ++v) {
    rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(v)));
    rig.service.SampleNow();
  }
  // Step samples once more, but the value is still 5, so no sixth entry pushes the 3 out of the
  // queue.
  const PublishResponse r = rig.Step();
  EXPECT_EQ(ValuesByHandle(r).at(1), (std::vector<double>{3, 4, 5}));
  const auto changes = Changes(r);
  // Five values into a queue of 3 drop 1 and 2. The mark sits on the oldest value kept, right
  // after the gap, and not on those that follow.
  EXPECT_EQ(changes[0].value.status & kOverflowBit, kOverflowBit);
  EXPECT_EQ(changes[1].value.status & kOverflowBit, 0u);
}

TEST(MonitoredItems, ServerNodesAreSampledAndReportedOnChange) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  // The sampling interval equals the publishing interval, so each Cycle samples the node too and
  // the test needs no SampleNow.
  const auto created = rig.Monitor(sub, {ItemRequest(NodeId::Numeric(0, kCurrentTimeNode), 9, 100)},
                                   kTimestampsNeither);
  ASSERT_EQ(created.results.at(0).status_code, kGood);
  EXPECT_EQ(created.results.at(0).revised_sampling_interval, 100);
  // The rig's sampler supplies this node, so no engine group is created for it.
  EXPECT_EQ(rig.da.server->group_count(), 0u);
  auto first = rig.Publish();
  rig.Cycle();
  ASSERT_TRUE(first->answered());
  EXPECT_EQ(ValuesByHandle(first->get()).at(9), std::vector<double>{1});
  EXPECT_FALSE(Changes(first->get()).at(0).value.has_server_timestamp);

  auto next = rig.Publish();
  rig.Cycle();  // sampled again, unchanged
  EXPECT_FALSE(next->answered());
  {
    // The block ends the lock before the next Cycle, because Sample takes the same mutex and would
    // block on it.
    std::scoped_lock lock(rig.mu);
    rig.node_value = 2;
  }
  rig.Cycle();
  ASSERT_TRUE(next->answered());
  EXPECT_EQ(ValuesByHandle(next->get()).at(9), std::vector<double>{2});
}

TEST(MonitoredItems, ModifyMovesToTheGroupOfTheNewRate) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  rig.da.device.Set(u"Dev.I2", Good(t35::Variant::I2(4)));
  const auto created = rig.Monitor(sub, {EngineItem("Dev.I2", 1), EngineItem("Dev.I2", 2)});
  // Takes the initial values out of the way, so the values seen after the modify can only come
  // from the new group.
  rig.Step();
  ModifyMonitoredItemsRequest req;
  req.subscription_id = sub;
  req.timestamps_to_return = kTimestampsBoth;
  for (const MonitoredItemCreateResult& c : created.results) {
    MonitoredItemModifyRequest m;
    m.monitored_item_id = c.monitored_item_id;
    m.requested_parameters.client_handle = 20 + c.monitored_item_id;
    // A rate that differs by 1 is enough to need another group.
    m.requested_parameters.sampling_interval = kManualRate - 1;
    m.requested_parameters.queue_size = 2;
    req.items_to_modify.push_back(m);
  }
  ModifyMonitoredItemsResponse r;
  rig.service.ModifyMonitoredItems(kSession, req, [&](ModifyMonitoredItemsResponse x) { r = x; });
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].status_code, kGood);
  EXPECT_EQ(r.results[0].revised_sampling_interval, kManualRate - 1);
  EXPECT_EQ(r.results[0].revised_queue_size, 2u);
  EXPECT_EQ(rig.da.server->group_count(), 2u);  // the old one leaves on the service's thread
  rig.service.RunDue();
  EXPECT_EQ(rig.da.server->group_count(), 1u);
  EXPECT_EQ(rig.da.server->item_count(), 2u);
  // In the new group the items report their value again, under their new handles.
  const auto values = ValuesByHandle(rig.Step());
  EXPECT_EQ(values, (std::map<std::uint32_t, std::vector<double>>{
                        {20 + created.results[0].monitored_item_id, {4}},
                        {20 + created.results[1].monitored_item_id, {4}}}));

  DeleteMonitoredItemsRequest del;
  del.subscription_id = sub;
  del.monitored_item_ids = {created.results[0].monitored_item_id, 999};
  DeleteMonitoredItemsResponse deleted;
  rig.service.DeleteMonitoredItems(kSession, del,
                                   [&](DeleteMonitoredItemsResponse x) { deleted = x; });
  EXPECT_EQ(deleted.results, (std::vector<StatusCode>{kGood, kBadMonitoredItemIdInvalid}));
  // A deleted item leaves the server at once, whereas an emptied group waits for RunDue.
  EXPECT_EQ(rig.da.server->item_count(), 1u);
  del.monitored_item_ids = {created.results[1].monitored_item_id};
  rig.service.DeleteMonitoredItems(kSession, del, [](DeleteMonitoredItemsResponse) {});
  rig.service.RunDue();
  EXPECT_EQ(rig.da.server->group_count(), 0u);
}

// The service's own thread, the engine's timers and pool, and publishes from another thread:
// values changed by the device reach the client; shutting down leaves nothing behind.
TEST(SubscriptionThreads, ChangesFlowFromTheEngineToPublishUnderRealTime) {
  DaRig da;
  SystemClock& clock = SystemClock::Instance();
  // The default timing starts the service's own thread. Log and sampler are null, as this test
  // monitors engine items alone.
  auto service =
      std::make_unique<SubscriptionService>(*da.server, ServerLimits{}, clock, nullptr, nullptr);
  CreateSubscriptionRequest create;
  create.requested_publishing_interval = 50;
  create.requested_max_keep_alive_count = 2;
  create.publishing_enabled = true;
  std::uint32_t sub = 0;
  service->CreateSubscription(kSession, create,
                              [&](CreateSubscriptionResponse r) { sub = r.subscription_id; });
  CreateMonitoredItemsRequest items;
  items.subscription_id = sub;
  items.items_to_create = {EngineItem("Dev.I2", 1, 10), EngineItem("Dev.R8", 2, 20)};
  service->CreateMonitoredItems(kSession, items, [](CreateMonitoredItemsResponse) {});

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint32_t, std::vector<double>> seen;  // guarded by mu
  int answers = 0;                                    // guarded by mu
  std::atomic<bool> stop{false};
  // Each answer sends the next request, so the number of requests waiting stays constant. The
  // function captures itself and the locals by reference, so these must live as long as callbacks
  // can come.
  std::function<void()> publish = [&] {
    if (stop) return;
    service->Publish(kSession, PublishRequest{}, [&](PublishResponse r) {
      {
        // Released before the next publish, because an answer given inside that call would run
        // this callback again on the same thread and lock the mutex twice.
        std::scoped_lock lock(mu);
        for (auto& [handle, values] : ValuesByHandle(r)) {
          seen[handle].insert(seen[handle].end(), values.begin(), values.end());
        }
        ++answers;
      }
      cv.notify_all();
      publish();
    });
  };
  for (int i = 0; i < 3; ++i) publish();
  std::thread writer([&] {
    // Values change every 5 ms but are sampled at 10 ms and published at 50 ms with a queue of 1,
    // so some may be skipped. The test therefore waits for the final 20 and does not expect each
    // value.
    for (std::int16_t v = 1; v <= 20; ++v) {
      da.device.Set(u"Dev.I2", Good(t35::Variant::I2(v)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  writer.join();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] {
      // The count of answers includes keep-alives, so it shows that the chain of requests goes on
      // even when few changes are sent.
      return !seen[1].empty() && seen[1].back() == 20 && answers >= 5;
    }));
    // In order, each reported once at most.
    EXPECT_EQ(std::adjacent_find(seen[1].begin(), seen[1].end(), std::greater_equal<>()),
              seen[1].end());
  }
  // Must come before the delete. Without a subscription each Publish is answered at once, so the
  // callback would otherwise keep sending new ones without end.
  stop = true;
  // The reaper thread removes the groups of a deleted subscription.
  DeleteSubscriptionsRequest del;
  del.subscription_ids = {sub};
  service->DeleteSubscriptions(kSession, del, [](DeleteSubscriptionsResponse) {});
  // Polls for up to 30 seconds (3000 times 10 ms), because the groups are removed on another
  // thread after the delete has returned.
  for (int i = 0; i < 3000 && da.server->group_count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(da.server->group_count(), 0u);
  // Called while the mutex, the condition variable and the publish function still exist: they are
  // declared after the service and so are destroyed before it.
  service->Shutdown();
  EXPECT_EQ(da.server->group_count(), 0u);
  EXPECT_EQ(da.server->item_count(), 0u);
}

}  // namespace
}  // namespace t35::ua
