// Event monitored items of the subscription service, over a fake event source that the tests
// push events through.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_source.h"
#include "frontend/opcua/monitored_item.h"
#include "frontend/opcua/subscription_service.h"
#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

constexpr std::uint32_t kSession = 7;
constexpr std::uint32_t kOtherSession = 8;
// Both the publishing interval the rig requests and the distance Step moves the clock, so that one
// Step is one cycle.
constexpr std::int64_t kIntervalMs = 100;
constexpr std::uint32_t kCurrentTimeNode = 2258;
constexpr std::uint32_t kObjectsFolder = 85;
constexpr std::uint32_t kAlarmType = 100;  // ns=1: the fake's own event type
const NodeId kServerObject = NodeId::Numeric(0, EventNs0::kServer);

// The element must already have the C++ type the builtin is held in: the tests pass std::uint64_t
// for Byte and UInt16, std::int64_t for Int32 and std::string for ByteString. Comparisons of whole
// Variants depend on it.
Variant Scalar(BuiltinType type, VariantElement element) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}

// BaseEventType and the fake's types, all directly below it.
class FakeTypes final : public EventTypes {
 public:
  bool IsEventType(const NodeId& type) const override {
    for (const NodeId& known : Known()) {
      if (type == known) return true;
    }
    return false;
  }
  // Both ids must be known before they are compared, so an unknown type is not even a subtype of
  // itself. The alarm type is below BaseEventType, but RefreshStart is not below the alarm type.
  bool IsSubtypeOf(const NodeId& type, const NodeId& base) const override {
    return IsEventType(type) && IsEventType(base) &&
           (type == base || base == NodeId::Numeric(0, EventNs0::kBaseEventType));
  }

 private:
  static std::vector<NodeId> Known() {
    return {NodeId::Numeric(0, EventNs0::kBaseEventType),
            NodeId::Numeric(0, EventNs0::kRefreshStartEventType),
            NodeId::Numeric(0, EventNs0::kRefreshEndEventType),
            NodeId::Numeric(0, EventNs0::kEventQueueOverflowEventType),
            NodeId::Numeric(1, kAlarmType)};
  }
};

// Streams on the Server object only; the test pushes events to every open stream.
class FakeSource final : public EventSource {
 public:
  // Shared by the source and the stream handle. The source keeps it after the stream has closed,
  // so tests can still read the counters and call the sink late. `refreshes` counts accepted
  // requests, not refused ones.
  struct StreamState {
    EventSink sink;
    bool closed = false;
    bool refreshing = false;
    int refreshes = 0;
  };

  const EventTypes& types() const override { return types_; }
  StatusCode Open(const NodeId& notifier, EventSink sink,
                  std::unique_ptr<EventStream>* out) override {
    // Returns before `*out` is set and before a state is recorded, so a refused notifier does not
    // show up in open_count().
    if (notifier != kServerObject) return kBadNodeIdUnknown;
    auto state = std::make_shared<StreamState>();
    state->sink = std::move(sink);
    {
      std::scoped_lock lock(mu_);
      streams_.push_back(state);
    }
    *out = std::make_unique<Stream>(this, state);
    return kGood;
  }

  // An event of a namespace-0 type with only its EventType field.
  static UaEvent Typed(std::uint32_t type) {
    UaEvent e;
    e.event_type = NodeId::Numeric(0, type);
    e.Set("0:EventType", Scalar(BuiltinType::kNodeId, e.event_type));
    return e;
  }

  // Every stream that is open gets the events.
  void Push(const std::vector<UaEvent>& events) {
    // Open() returns a copy and has released mu_ by now. A sink may therefore lead to Close or
    // Refresh on a stream, which take the same non-recursive mutex.
    for (const std::shared_ptr<StreamState>& s : Open()) s->sink(events);
  }
  // The running refreshes answer: RefreshStart, the retained events, RefreshEnd.
  void FinishRefreshes(const std::vector<UaEvent>& retained) {
    for (const std::shared_ptr<StreamState>& s : Open()) {
      // Streams that did not ask for a refresh get nothing, so a test must request one first.
      if (!s->refreshing) continue;
      std::vector<UaEvent> events;
      events.push_back(Typed(EventNs0::kRefreshStartEventType));
      events.insert(events.end(), retained.begin(), retained.end());
      events.push_back(Typed(EventNs0::kRefreshEndEventType));
      {
        // Cleared before the sink is called, so that a new refresh requested in answer to these
        // events is not refused as still running. The lock ends with this block, ahead of that
        // call.
        std::scoped_lock lock(mu_);
        s->refreshing = false;
      }
      s->sink(events);
    }
  }
  // Closed streams are included and the order is that of opening, so all()[0] stays the first
  // stream opened.
  std::vector<std::shared_ptr<StreamState>> all() {
    std::scoped_lock lock(mu_);
    return streams_;
  }
  std::size_t open_count() { return Open().size(); }

 private:
  class Stream final : public EventStream {
   public:
    Stream(FakeSource* source, std::shared_ptr<StreamState> state)
        : source_(source), state_(std::move(state)) {}
    // Destroying the handle counts as closing it. Close only sets a flag, so an explicit Close
    // before this does no harm.
    ~Stream() override { Close(); }
    // Only notes the request; the events come when the test calls FinishRefreshes. That gap lets a
    // test see what happens while a refresh is running.
    StatusCode Refresh() override {
      std::scoped_lock lock(source_->mu_);
      if (state_->closed) return kBadOutOfService;
      if (state_->refreshing) return kBadRefreshInProgress;
      state_->refreshing = true;
      ++state_->refreshes;
      return kGood;
    }
    void Close() override {
      std::scoped_lock lock(source_->mu_);
      state_->closed = true;
    }

   private:
    // Not owned. Close locks the source's mutex even from the destructor, so the source must
    // outlive its streams.
    FakeSource* source_;
    std::shared_ptr<StreamState> state_;
  };

  // Holds shared pointers, so the states stay valid for the caller even if the list changes after
  // the lock is released.
  std::vector<std::shared_ptr<StreamState>> Open() {
    std::scoped_lock lock(mu_);
    std::vector<std::shared_ptr<StreamState>> open;
    for (const auto& s : streams_) {
      if (!s->closed) open.push_back(s);
    }
    return open;
  }

  FakeTypes types_;
  std::mutex mu_;
  std::vector<std::shared_ptr<StreamState>> streams_;  // guarded by mu_
};

// The id travels as the EventId bytes, which IdOf reads back; this is how tests recognise their
// events in a message.
UaEvent Alarm(const std::string& id, std::uint16_t severity, const std::string& message) {
  UaEvent e;
  e.event_type = NodeId::Numeric(1, kAlarmType);
  e.Set("0:EventId", Scalar(BuiltinType::kByteString, id));
  e.Set("0:EventType", Scalar(BuiltinType::kNodeId, e.event_type));
  e.Set("0:Severity", Scalar(BuiltinType::kUInt16, std::uint64_t{severity}));
  e.Set("0:Message", Scalar(BuiltinType::kLocalizedText, LocalizedText{"", message}));
  return e;
}

// The left-hand side of the where clause's comparison. Its path has namespace 0, like the "0:" in
// the field names that Alarm sets.
ExtensionObject Operand(const char* field) {
  SimpleAttributeOperand o;
  o.type_definition_id = NodeId::Numeric(0, EventNs0::kBaseEventType);
  o.browse_path = {QualifiedName{0, field}};
  o.attribute_id = kAttributeValue;
  return ToExtensionObject(o);
}

// Selects EventId, EventType, Severity, Message; with `min_severity`, only events at least that
// severe pass.
EventFilter Selecting(std::optional<std::uint16_t> min_severity = std::nullopt) {
  EventFilter f;
  // The order is relied on elsewhere: IdOf reads field 0, TypeOf reads field 1, and the bad filter
  // test spoils clause 1.
  for (const char* field : {"EventId", "EventType", "Severity", "Message"}) {
    SimpleAttributeOperand o;
    o.type_definition_id = NodeId::Numeric(0, EventNs0::kBaseEventType);
    o.browse_path = {QualifiedName{0, field}};
    o.attribute_id = kAttributeValue;
    f.select_clauses.push_back(o);
  }
  if (min_severity) {
    // Severity is the first operand and the limit the second, so the test is Severity >= limit.
    // With 500, an event of 800 passes and one of 100 does not.
    ContentFilterElement e;
    e.filter_operator = kFilterOperatorGreaterThanOrEqual;
    e.filter_operands = {Operand("Severity"),
                         ToExtensionObject(LiteralOperand{
                             Scalar(BuiltinType::kUInt16, std::uint64_t{*min_severity})})};
    f.where_clause.elements.push_back(e);
  }
  return f;
}

MonitoredItemCreateRequest EventItem(std::uint32_t client_handle, ExtensionObject filter,
                                     std::uint32_t queue_size = 0, bool discard_oldest = true,
                                     NodeId node = kServerObject) {
  MonitoredItemCreateRequest c;
  c.item_to_monitor.node_id = std::move(node);
  c.item_to_monitor.attribute_id = kAttributeEventNotifier;
  c.requested_parameters.client_handle = client_handle;
  // Deliberately not 0, because the service is expected to revise the interval of an event item to
  // 0. The default queue size of 0 likewise leaves the size to the service.
  c.requested_parameters.sampling_interval = 250;
  c.requested_parameters.queue_size = queue_size;
  c.requested_parameters.discard_oldest = discard_oldest;
  c.requested_parameters.filter = std::move(filter);
  return c;
}

// Gives an empty string when the field is missing, empty or of another type. Events made by Typed
// carry no EventId, so this must not index blindly.
std::string IdOf(const EventFieldList& e) {
  if (e.event_fields.empty() || e.event_fields[0].elements.empty()) return {};
  const auto* id = std::get_if<std::string>(&e.event_fields[0].elements[0]);
  return id == nullptr ? std::string() : *id;
}

// The same reading for field 1. A null NodeId stands for a missing type and so matches none of the
// types the tests compare with.
NodeId TypeOf(const EventFieldList& e) {
  if (e.event_fields.size() < 2 || e.event_fields[1].elements.empty()) return {};
  const auto* type = std::get_if<NodeId>(&e.event_fields[1].elements[0]);
  return type == nullptr ? NodeId{} : *type;
}

// The service on a fake clock run by hand, with the fake source attached and a sampler that
// knows the Server object, the Objects folder and CurrentTime.
struct Rig {
  // With `attach` false the service runs without an event source. Manual timing means that cycles
  // happen when a test calls RunDue and not on a thread of their own.
  explicit Rig(bool attach = true)
      : service(
            *da.server, limits, da.clock, nullptr,
            [](const NodeId& node, std::uint32_t attribute) { return Sample(node, attribute); },
            SubscriptionService::Timing::kManual) {
    if (attach) service.AttachEvents(&source);
  }

  // Stands in for attribute reads. An unknown node gives kBadNodeIdUnknown and a known node with
  // the wrong attribute gives kBadAttributeIdInvalid, so the tests can tell the two refusals
  // apart.
  static DataValue Sample(const NodeId& node, std::uint32_t attribute) {
    DataValue v;
    const bool object = node == kServerObject || node == NodeId::Numeric(0, kObjectsFolder);
    if (!object && node != NodeId::Numeric(0, kCurrentTimeNode)) {
      v.status = kBadNodeIdUnknown;
    } else if (attribute == kAttributeEventNotifier && object) {
      // Both objects have the attribute, but only the Server object's value is non-zero. The
      // Objects folder is thus a readable node that cannot be subscribed to for events.
      v.value = Scalar(BuiltinType::kByte, std::uint64_t{node == kServerObject ? 1u : 0u});
      v.has_value = true;
    } else if (attribute == kAttributeValue && !object) {
      v.value = Scalar(BuiltinType::kInt32, std::int64_t{1});
      v.has_value = true;
    } else {
      v.status = kBadAttributeIdInvalid;
    }
    // The status is marked present only when it is not Good, so good samples carry a value alone.
    v.has_status = v.status != kGood;
    return v;
  }

  std::uint32_t CreateSubscription(std::uint32_t session = kSession,
                                   std::uint32_t max_notifications = 0) {
    CreateSubscriptionRequest req;
    req.requested_publishing_interval = kIntervalMs;
    req.requested_max_keep_alive_count = 3;
    req.requested_lifetime_count = 100;
    req.max_notifications_per_publish = max_notifications;
    req.publishing_enabled = true;
    CreateSubscriptionResponse r;
    // The response is read right after the call, so this relies on the callback having run before
    // the call returns. The other helpers do the same.
    service.CreateSubscription(session, req, [&](CreateSubscriptionResponse x) { r = x; });
    EXPECT_EQ(r.response_header.service_result, kGood);
    return r.subscription_id;
  }

  CreateMonitoredItemsResponse Monitor(std::uint32_t sub,
                                       std::vector<MonitoredItemCreateRequest> items) {
    CreateMonitoredItemsRequest req;
    req.subscription_id = sub;
    // The requests go out under kSession, so `sub` must belong to that session.
    req.timestamps_to_return = kTimestampsBoth;
    req.items_to_create = std::move(items);
    CreateMonitoredItemsResponse r;
    service.CreateMonitoredItems(kSession, req, [&](CreateMonitoredItemsResponse x) { r = x; });
    return r;
  }

  // Creates one event item and returns its ID (0 when refused).
  std::uint32_t MonitorEvents(std::uint32_t sub, const EventFilter& filter,
                              std::uint32_t queue_size = 0, bool discard_oldest = true) {
    const auto r = Monitor(sub, {EventItem(1, ToExtensionObject(filter), queue_size,
                                           discard_oldest)});
    EXPECT_EQ(r.response_header.service_result, kGood);
    if (r.results.size() != 1 || r.results[0].status_code != kGood) {
      // Not fatal: the test goes on with 0 as the item id. The status is printed in hex, the usual
      // way to write OPC UA status codes.
      ADD_FAILURE() << "event item refused: " << std::hex
                    << (r.results.empty() ? 0u : r.results[0].status_code);
      return 0;
    }
    return r.results[0].monitored_item_id;
  }

  void SetMode(std::uint32_t sub, std::uint32_t item, std::uint32_t mode) {
    SetMonitoringModeRequest req;
    req.subscription_id = sub;
    req.monitoring_mode = mode;
    req.monitored_item_ids = {item};
    SetMonitoringModeResponse r;
    service.SetMonitoringMode(kSession, req, [&](SetMonitoringModeResponse x) { r = x; });
    EXPECT_EQ(r.response_header.service_result, kGood);
  }

  // A Publish, then one publishing cycle: the answer, or nothing when none came.
  std::optional<PublishResponse> Step() {
    std::optional<PublishResponse> answer;
    // The request is queued before the clock moves, so that one is waiting when the cycle falls
    // due. In the other order the cycle would have nothing to answer.
    service.Publish(kSession, PublishRequest{}, [&](PublishResponse r) { answer = std::move(r); });
    da.clock.Advance(kIntervalMs);
    service.RunDue();
    return answer;
  }

  // The events of the next message (a keep-alive gives none).
  std::vector<EventFieldList> StepEvents() {
    std::vector<EventFieldList> out;
    const std::optional<PublishResponse> r = Step();
    EXPECT_TRUE(r.has_value());
    // EXPECT_TRUE does not stop the function, so the missing answer has to be caught before it is
    // dereferenced.
    if (!r) return out;
    for (const ExtensionObject& object : r->notification_message.notification_data) {
      EventNotificationList list;
      // Data change notifications do not decode as an event list and are skipped.
      if (FromExtensionObject(object, &list) == kGood) {
        out.insert(out.end(), list.events.begin(), list.events.end());
      }
    }
    return out;
  }

  // Overflow events are named by their type, so a test can compare the whole sequence, including
  // where the marker sits, with one list of strings.
  static std::vector<std::string> Ids(const std::vector<EventFieldList>& events) {
    std::vector<std::string> ids;
    for (const EventFieldList& e : events) {
      ids.push_back(TypeOf(e) == NodeId::Numeric(0, EventNs0::kEventQueueOverflowEventType)
                        ? std::string("overflow")
                        : IdOf(e));
    }
    return ids;
  }

  t35::testing::DaRig da;
  ServerLimits limits;
  FakeSource source;
  // Declared last because members are destroyed in reverse order: the service goes first, while
  // the server, limits, clock and source it was given still exist.
  SubscriptionService service;
};

TEST(EventItems, PublishCarriesTheSelectedFieldsInSelectOrder) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const auto created = rig.Monitor(sub, {EventItem(42, ToExtensionObject(Selecting()))});
  ASSERT_EQ(created.results.size(), 1u);
  EXPECT_EQ(created.results[0].status_code, kGood);
  // 250 was requested. Events are not sampled, so the interval comes back as 0.
  EXPECT_EQ(created.results[0].revised_sampling_interval, 0);
  EXPECT_EQ(created.results[0].revised_queue_size, kDefaultEventQueueSize);
  EXPECT_TRUE(created.results[0].filter_result.type_id.IsNull());  // every clause Good
  EXPECT_EQ(rig.source.open_count(), 1u);

  // Both events are pushed before the cycle runs, so they must share one notification list.
  rig.source.Push({Alarm("a", 700, "too high"), Alarm("b", 300, "low")});
  const std::optional<PublishResponse> r = rig.Step();
  ASSERT_TRUE(r.has_value());
  // Only events: one EventNotificationList and no empty DataChangeNotification.
  ASSERT_EQ(r->notification_message.notification_data.size(), 1u);
  EventNotificationList list;
  ASSERT_EQ(FromExtensionObject(r->notification_message.notification_data[0], &list), kGood);
  ASSERT_EQ(list.events.size(), 2u);
  const EventFieldList& first = list.events[0];
  EXPECT_EQ(first.client_handle, 42u);
  ASSERT_EQ(first.event_fields.size(), 4u);
  EXPECT_EQ(first.event_fields[0], Scalar(BuiltinType::kByteString, std::string("a")));
  EXPECT_EQ(first.event_fields[1], Scalar(BuiltinType::kNodeId, NodeId::Numeric(1, kAlarmType)));
  EXPECT_EQ(first.event_fields[2], Scalar(BuiltinType::kUInt16, std::uint64_t{700}));
  EXPECT_EQ(first.event_fields[3],
            Scalar(BuiltinType::kLocalizedText, LocalizedText{"", "too high"}));
  EXPECT_EQ(IdOf(list.events[1]), "b");
}

// The event item is created before the value item, so the order in the message must come from the
// kind of notification and not from the order of creation.
TEST(EventItems, ValuesComeBeforeEventsInOneMessage) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  MonitoredItemCreateRequest value;
  value.item_to_monitor.node_id = NodeId::Numeric(0, kCurrentTimeNode);
  value.requested_parameters.client_handle = 5;
  value.requested_parameters.sampling_interval = 1000;
  value.requested_parameters.queue_size = 1;
  const auto created = rig.Monitor(sub, {EventItem(6, ToExtensionObject(Selecting())), value});
  ASSERT_EQ(created.results.size(), 2u);
  ASSERT_EQ(created.results[0].status_code, kGood);
  ASSERT_EQ(created.results[1].status_code, kGood);
  rig.source.Push({Alarm("a", 700, "x")});
  const std::optional<PublishResponse> r = rig.Step();
  ASSERT_TRUE(r.has_value());
  const auto& data = r->notification_message.notification_data;
  // The value needs no push: the first sample of a new item is already waiting when the cycle
  // runs.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_TRUE(Holds<DataChangeNotification>(data[0]));
  EXPECT_TRUE(Holds<EventNotificationList>(data[1]));
}

// The limit is two per message, so three events need a second one. The first must say that more is
// waiting and the second that nothing is left.
TEST(EventItems, EventsCountAgainstTheNotificationsOfAMessage) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription(kSession, 2);
  rig.MonitorEvents(sub, Selecting());
  rig.source.Push({Alarm("a", 1, ""), Alarm("b", 1, ""), Alarm("c", 1, "")});
  std::optional<PublishResponse> first = rig.Step();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->more_notifications);
  std::optional<PublishResponse> second = rig.Step();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->more_notifications);
  std::vector<std::string> ids;
  for (const auto& r : {*first, *second}) {
    ASSERT_EQ(r.notification_message.notification_data.size(), 1u);
    EventNotificationList list;
    ASSERT_EQ(FromExtensionObject(r.notification_message.notification_data[0], &list), kGood);
    for (const EventFieldList& e : list.events) ids.push_back(IdOf(e));
  }
  // Joining both messages shows that the split neither loses, repeats nor reorders an event.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

// RefreshStart and RefreshEnd have no Severity field, so a plain severity test would have nothing
// to compare. They must still arrive, since they tell the client where the refresh begins and
// ends.
TEST(EventItems, TheWhereClauseDropsEventsButNotTheRefreshFrame) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const std::uint32_t item = rig.MonitorEvents(sub, Selecting(500));
  rig.source.Push({Alarm("low", 100, "x"), Alarm("high", 800, "y")});
  EXPECT_EQ(Rig::Ids(rig.StepEvents()), (std::vector<std::string>{"high"}));

  ASSERT_EQ(rig.service.ConditionRefresh(kSession, sub, item), kGood);
  // Four events go in and three come out: the retained one with severity 100 is filtered like a
  // live event.
  rig.source.FinishRefreshes({Alarm("retained-low", 100, "x"), Alarm("retained-high", 900, "y")});
  const std::vector<EventFieldList> refresh = rig.StepEvents();
  ASSERT_EQ(refresh.size(), 3u);
  EXPECT_EQ(TypeOf(refresh[0]), NodeId::Numeric(0, EventNs0::kRefreshStartEventType));
  EXPECT_EQ(IdOf(refresh[1]), "retained-high");
  EXPECT_EQ(TypeOf(refresh[2]), NodeId::Numeric(0, EventNs0::kRefreshEndEventType));
}

// The queue holds two events and four are pushed. Discarding the oldest leaves c and d, discarding
// the newest leaves a and b. The marker comes on top of the two, so each message has three
// entries, and a loss of two events still gives one marker.
TEST(EventItems, AFullQueueMarksTheLossWithOneOverflowEvent) {
  struct Case {
    const char* name;
    bool discard_oldest;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"discard oldest: the overflow event goes in front", true, {"overflow", "c", "d"}},
      {"discard newest: the overflow event follows", false, {"a", "b", "overflow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::uint32_t sub = rig.CreateSubscription();
    rig.MonitorEvents(sub, Selecting(), 2, c.discard_oldest);
    rig.source.Push({Alarm("a", 1, ""), Alarm("b", 1, ""), Alarm("c", 1, ""), Alarm("d", 1, "")});
    EXPECT_EQ(Rig::Ids(rig.StepEvents()), c.want);
    // Taken: the next loss is marked again.
    rig.source.Push({Alarm("e", 1, ""), Alarm("f", 1, ""), Alarm("g", 1, "")});
    // Three pushed into two places lose one event, so the count is again two kept plus a marker.
    // Without a new marker it would be two.
    EXPECT_EQ(Rig::Ids(rig.StepEvents()).size(), 3u);
  }
}

// Runs one item through all three modes: disabled drops events, sampling queues them unreported,
// and reporting sends what was queued.
TEST(EventItems, MonitoringModesGateQueueingAndReporting) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const std::uint32_t item = rig.MonitorEvents(sub, Selecting());

  rig.SetMode(sub, item, kMonitoringModeDisabled);
  rig.source.Push({Alarm("dropped", 1, "")});
  rig.SetMode(sub, item, kMonitoringModeSampling);
  rig.source.Push({Alarm("queued", 1, "")});
  // This Step shows that the queued event is held back: the answer comes, but without
  // notifications.
  std::optional<PublishResponse> quiet = rig.Step();  // the first cycle's keep-alive
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->notification_message.notification_data.empty());

  rig.SetMode(sub, item, kMonitoringModeReporting);
  // The event pushed while disabled must not turn up now; changing the mode does not bring it
  // back.
  EXPECT_EQ(Rig::Ids(rig.StepEvents()), (std::vector<std::string>{"queued"}));
}

TEST(EventItems, StreamsCloseWhenTheirItemSubscriptionOrSessionGoes) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const std::uint32_t first = rig.MonitorEvents(sub, Selecting());
  rig.MonitorEvents(sub, Selecting());
  // Each event item opens a stream of its own, even with the same filter on the same node.
  ASSERT_EQ(rig.source.open_count(), 2u);

  DeleteMonitoredItemsRequest del;
  del.subscription_id = sub;
  del.monitored_item_ids = {first};
  DeleteMonitoredItemsResponse deleted;
  rig.service.DeleteMonitoredItems(kSession, del,
                                   [&](DeleteMonitoredItemsResponse r) { deleted = r; });
  EXPECT_EQ(deleted.results, std::vector<StatusCode>{kGood});
  EXPECT_EQ(rig.source.open_count(), 1u);
  // A sink call that raced the removal finds no item and is dropped.
  rig.source.all()[0]->sink({Alarm("late", 1, "")});
  EXPECT_EQ(rig.service.ConditionRefresh(kSession, sub, first), kBadMonitoredItemIdInvalid);

  DeleteSubscriptionsRequest del_sub;
  del_sub.subscription_ids = {sub};
  rig.service.DeleteSubscriptions(kSession, del_sub, [](DeleteSubscriptionsResponse) {});
  EXPECT_EQ(rig.source.open_count(), 0u);
  // The same late call, this time with the whole subscription gone.
  rig.source.all()[1]->sink({Alarm("late", 1, "")});

  // The earlier subscription is deleted, so each of the last two parts needs a new one with an
  // item to close.
  rig.MonitorEvents(rig.CreateSubscription(), Selecting());
  rig.service.SessionClosed(kSession, true);
  EXPECT_EQ(rig.source.open_count(), 0u);

  rig.MonitorEvents(rig.CreateSubscription(), Selecting());
  rig.service.Shutdown();
  EXPECT_EQ(rig.source.open_count(), 0u);
}

TEST(EventItems, ConditionRefreshAnswersPerSubscriptionAndItem) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const std::uint32_t events = rig.MonitorEvents(sub, Selecting());
  MonitoredItemCreateRequest value;
  value.item_to_monitor.node_id = NodeId::Numeric(0, kCurrentTimeNode);
  value.requested_parameters.sampling_interval = 1000;
  const auto created = rig.Monitor(sub, {value});
  ASSERT_EQ(created.results.size(), 1u);
  const std::uint32_t data = created.results[0].monitored_item_id;
  // Belongs to the other session and has no items. It serves both for the refused access and for
  // the case with nothing to refresh.
  const std::uint32_t others = rig.CreateSubscription(kOtherSession);

  struct Case {
    const char* name;
    std::uint32_t session, subscription, item;
    StatusCode want;
  };
  // The order of the rows matters. The row that succeeds on the event item starts a refresh that
  // nothing finishes, and the two rows after it expect to find it running. Item 0 asks for each
  // event item of the subscription.
  const Case cases[] = {
      {"no such subscription", kSession, 999, 0, kBadSubscriptionIdInvalid},
      {"another session's subscription", kSession, others, 0, kBadSubscriptionIdInvalid},
      {"no such item", kSession, sub, 999, kBadMonitoredItemIdInvalid},
      {"an item that is no event item", kSession, sub, data, kBadMonitoredItemIdInvalid},
      {"the event item", kSession, sub, events, kGood},
      {"while its refresh runs", kSession, sub, events, kBadRefreshInProgress},
      {"every event item, one still refreshing", kSession, sub, 0, kBadRefreshInProgress},
      {"a subscription without event items", kOtherSession, others, 0, kGood},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rig.service.ConditionRefresh(c.session, c.subscription, c.item), c.want) << c.name;
  }
  rig.source.FinishRefreshes({});
  EXPECT_EQ(rig.service.ConditionRefresh(kSession, sub, 0), kGood);
  // The one accepted in the table and the one just now. Refused requests are not counted, so a
  // higher number would mean that one had reached the stream and been accepted.
  EXPECT_EQ(rig.source.all()[0]->refreshes, 2);
}

TEST(EventItems, BadFiltersAnswerWithTheirResult) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();

  EventFilter no_select = Selecting();
  no_select.select_clauses.clear();
  EventFilter bad_operator = Selecting(500);
  // 99 lies outside the operators the standard defines.
  bad_operator.where_clause.elements[0].filter_operator = 99;
  EventFilter bad_type = Selecting();
  // FakeTypes does not know this type, so only the second of the four clauses is bad.
  bad_type.select_clauses[1].type_definition_id = NodeId::Numeric(0, 12345);
  ExtensionObject undecodable = ToExtensionObject(Selecting());
  // Cuts the encoded body short while the type id still says EventFilter, so the failure comes
  // from decoding and not from an unsupported kind of filter.
  undecodable.body.resize(3);

  struct Case {
    const char* name;
    MonitoredItemCreateRequest request;
    StatusCode want;
    // Whether a filter result comes back. The table expects one once the filter has been decoded
    // and one of its clauses is at fault, but not when the node or the kind of filter is refused.
    bool with_result;
  };
  const Case cases[] = {
      {"no filter", EventItem(1, ExtensionObject{}), kBadEventFilterInvalid, false},
      {"a DataChangeFilter", EventItem(1, ToExtensionObject(DataChangeFilter{})),
       kBadMonitoredItemFilterUnsupported, false},
      {"an undecodable EventFilter", EventItem(1, undecodable), kBadEventFilterInvalid, false},
      {"no select clause", EventItem(1, ToExtensionObject(no_select)), kBadEventFilterInvalid,
       true},
      {"an unknown operator", EventItem(1, ToExtensionObject(bad_operator)),
       kBadContentFilterInvalid, true},
      {"one select clause on an unknown type", EventItem(1, ToExtensionObject(bad_type)), kGood,
       true},
      {"a node that is no notifier",
       EventItem(1, ToExtensionObject(Selecting()), 0, true, NodeId::Numeric(0, kObjectsFolder)),
       kBadNodeIdUnknown, false},
      {"a Variable", EventItem(1, ToExtensionObject(Selecting()), 0, true,
                               NodeId::Numeric(0, kCurrentTimeNode)),
       kBadAttributeIdInvalid, false},
      {"an unknown node",
       EventItem(1, ToExtensionObject(Selecting()), 0, true, NodeId::String(1, "nothing")),
       kBadNodeIdUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = rig.Monitor(sub, {c.request});
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].status_code, c.want);
    EventFilterResult result;
    // Decoding succeeds only if the service sent an EventFilterResult, so this checks presence and
    // absence alike.
    EXPECT_EQ(FromExtensionObject(r.results[0].filter_result, &result) == kGood, c.with_result);
    // The only Good row is the one with a bad select clause: the item is created, and the fault is
    // reported for clause 1.
    if (c.want == kGood) {
      ASSERT_EQ(result.select_clause_results.size(), 4u);
      EXPECT_EQ(result.select_clause_results[1], kBadTypeDefinitionInvalid);
    } else if (c.want == kBadContentFilterInvalid) {
      ASSERT_EQ(result.where_clause_result.element_results.size(), 1u);
      EXPECT_EQ(result.where_clause_result.element_results[0].status_code,
                kBadFilterOperatorInvalid);
    }
  }
  // The refused requests must leave neither an item nor an open stream behind.
  EXPECT_EQ(rig.service.monitored_item_count(), 1u);  // the one with a Good result
  EXPECT_EQ(rig.source.open_count(), 1u);
}

TEST(EventItems, ModifyReplacesTheFilterAndTheQueueSize) {
  Rig rig;
  const std::uint32_t sub = rig.CreateSubscription();
  const std::uint32_t item = rig.MonitorEvents(sub, Selecting());

  const auto modify = [&](const EventFilter& filter, std::uint32_t queue_size) {
    ModifyMonitoredItemsRequest req;
    req.subscription_id = sub;
    MonitoredItemModifyRequest m;
    m.monitored_item_id = item;
    // Differs from the handle 1 that MonitorEvents gives the item, so the event received at the
    // end shows that the handle was replaced.
    m.requested_parameters.client_handle = 9;
    m.requested_parameters.queue_size = queue_size;
    m.requested_parameters.discard_oldest = true;
    m.requested_parameters.filter = ToExtensionObject(filter);
    req.items_to_modify = {m};
    ModifyMonitoredItemsResponse r;
    rig.service.ModifyMonitoredItems(kSession, req, [&](ModifyMonitoredItemsResponse x) { r = x; });
    return r;
  };
  const auto modified = modify(Selecting(500), 5);
  ASSERT_EQ(modified.results.size(), 1u);
  EXPECT_EQ(modified.results[0].status_code, kGood);
  EXPECT_EQ(modified.results[0].revised_queue_size, 5u);
  EXPECT_EQ(modified.results[0].revised_sampling_interval, 0);

  // A bad filter leaves the item as it was.
  EventFilter bad = Selecting(500);
  bad.where_clause.elements[0].filter_operator = 99;
  // Asks for a queue of 50 along with the bad filter. The request must be refused as a whole.
  const auto refused = modify(bad, 50);
  ASSERT_EQ(refused.results.size(), 1u);
  EXPECT_EQ(refused.results[0].status_code, kBadContentFilterInvalid);

  rig.source.Push({Alarm("low", 100, ""), Alarm("high", 800, "")});
  const std::vector<EventFieldList> events = rig.StepEvents();
  // Severity 100 is still dropped, so the filter from the accepted change is in force after the
  // refused one.
  EXPECT_EQ(Rig::Ids(events), (std::vector<std::string>{"high"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].client_handle, 9u);
}

// The same request succeeds when a source is attached, so the refusal comes from the missing
// source and not from the filter.
TEST(EventItems, WithoutAnEventSourceAnEventFilterIsUnsupported) {
  Rig rig(false);
  const std::uint32_t sub = rig.CreateSubscription();
  const auto r = rig.Monitor(sub, {EventItem(1, ToExtensionObject(Selecting()))});
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].status_code, kBadMonitoredItemFilterUnsupported);
}

}  // namespace
}  // namespace t35::ua
