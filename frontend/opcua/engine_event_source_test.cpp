/*
 * Runs EngineEventSource against a real event server, task pool and event mapper, with a fake
 * clock. Events raised on the server travel through a stream's subscription and the mapper to a
 * sink on a pool thread, where Received stores them for the test thread. As delivery is
 * asynchronous, the tests wait for a known last event before they compare, and everything stored
 * before it is then settled.
 */
#include "frontend/opcua/engine_event_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/ua_status.h"
#include "toolkit/event_server.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35::ua {
namespace {

// The category IDs return in the checks as numeric node IDs: an event's type is expected to be its
// category's ID in namespace 1.
constexpr std::uint32_t kLimitCategory = 0xEC000100;
constexpr std::uint32_t kMessageCategory = 0xEC000007;
constexpr std::uint32_t kCv = 0xEA000002;
constexpr std::chrono::seconds kHang{30};  // a bound against a hang, never a timing

// What one stream's sink received, in order.
class Received {
 public:
  // Runs on a pool thread. The call is counted before the wait, so WaitEntered can see a sink that
  // is being held, and the events are stored only afterwards. Waiting gives up mu_, which lets
  // Release and the readers in. The lambda captures this, so the object must outlive every stream
  // using the sink.
  EventSink Sink() {
    return [this](std::vector<UaEvent> events) {
      std::unique_lock lock(mu_);
      ++calls_;
      cv_.notify_all();
      cv_.wait_for(lock, kHang, [&] { return !held_; });
      for (UaEvent& e : events) events_.push_back(std::move(e));
      cv_.notify_all();
    };
  }
  // Waits for an event whose Message is `message` (or of type `type`) and returns every event
  // up to and including it.
  std::vector<UaEvent> Until(const std::string& message) {
    return UntilMatch([&](const UaEvent& e) { return MessageOf(e) == message; });
  }
  std::vector<UaEvent> UntilType(std::uint32_t type) {
    return UntilMatch([&](const UaEvent& e) { return e.event_type == NodeId::Numeric(0, type); });
  }
  // The next sink call waits until Release.
  void Hold() {
    std::scoped_lock lock(mu_);
    held_ = true;
  }
  // calls_ is never reset, so this returns at once if the sink has run before; it suits a first
  // delivery only.
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHang, [&] { return calls_ > 0; });
  }
  void Release() {
    std::scoped_lock lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  std::vector<UaEvent> events() {
    std::scoped_lock lock(mu_);
    return events_;
  }

  static std::string MessageOf(const UaEvent& e) {
    // A missing, empty or differently typed Message yields an empty string, so such an event
    // simply fails to match in Until.
    const Variant* m = e.Find("0:Message");
    if (m == nullptr || m->elements.empty()) return {};
    const auto* text = std::get_if<LocalizedText>(&m->elements[0]);
    return text == nullptr ? std::string() : text->text;
  }

 private:
  template <typename Pred>
  std::vector<UaEvent> UntilMatch(Pred pred) {
    // Each wake-up scans again from the first event ever stored, so a match that arrived before
    // the call counts too, and a repeated call finds the same one. After kHang without a match it
    // returns all events so far, and the caller's comparison fails instead of the test hanging.
    std::unique_lock lock(mu_);
    std::vector<UaEvent> out;
    cv_.wait_for(lock, kHang, [&] {
      out.clear();
      for (const UaEvent& e : events_) {
        out.push_back(e);
        if (pred(e)) return true;
      }
      return false;
    });
    return out;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<UaEvent> events_;  // guarded by mu_
  int calls_ = 0;                // guarded by mu_
  bool held_ = false;            // guarded by mu_
};

// Sets up two areas, Line1 with Tank below it and Line2, each with one source. The catalog, mapper
// and source are pointers because SetUp builds them after registering the categories; declared
// after the event server they refer to, they are destroyed before it.
class EngineEventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(events.RegisterCategory(
                  {kLimitCategory, u"Limit", kConditionEvent, {{kCv, u"CV", VT_R8}}}),
              S_OK);
    ASSERT_EQ(events.RegisterCategory({kMessageCategory, u"System Message", kSimpleEvent, {}}),
              S_OK);
    ASSERT_EQ(events.RegisterConditionName(u"LIMIT_EXCEEDED", {u"HI"}, kLimitCategory), S_OK);
    ASSERT_EQ(events.AddSource(u"Line1.Tank.Level", {u"Line1", u"Tank"}), S_OK);
    ASSERT_EQ(events.AddSource(u"Line2.Pump", {u"Line2"}), S_OK);
    catalog = std::make_unique<EventCatalog>(events);
    mapper = std::make_unique<EventMapper>(events, *catalog, "urn:test");
    source = std::make_unique<EngineEventSource>(events, *mapper, clock);
  }

  std::unique_ptr<EventStream> Open(const NodeId& notifier, Received& received) {
    std::unique_ptr<EventStream> stream;
    EXPECT_EQ(source->Open(notifier, received.Sink(), &stream), kGood);
    return stream;
  }

  void Simple(const std::u16string& source_name, const std::u16string& message) {
    ASSERT_EQ(events.SimpleEvent(source_name, 1, message, kMessageCategory, 100), S_OK);
  }

  // Makes a condition with one sub-condition, HI, that the test can activate. The checks are
  // EXPECT because ASSERT does not compile in a function that returns a value.
  std::shared_ptr<EventCondition> Condition(const std::u16string& source_name) {
    std::shared_ptr<EventCondition> c;
    EXPECT_EQ(events.FindOrCreateCondition(source_name, u"LIMIT_EXCEEDED", &c), S_OK);
    EXPECT_EQ(c->SetCategory({kLimitCategory, u"Limit", kConditionEvent, {{kCv, u"CV", VT_R8}}}),
              S_OK);
    EXPECT_EQ(c->DefineSubCondition(u"HI", 700), S_OK);
    EXPECT_EQ(c->SetConditionMessage(0, true, u"limit"), S_OK);
    return c;
  }

  FakeClock clock;
  TimerQueue timers;
  TaskPool pool{2};
  // Declared before the event server: its destruction waits for the callbacks that use them.
  Received server_events;
  Received line1_events;
  EventServer events{pool, timers, clock, u"%s %s"};
  std::unique_ptr<EventCatalog> catalog;
  std::unique_ptr<EventMapper> mapper;
  std::unique_ptr<EngineEventSource> source;
};

const NodeId kServerObject = NodeId::Numeric(0, EventNs0::kServer);

// "pump" is raised first and "end" last, so once "end" has reached line1_events, a wrongly
// delivered "pump" would already stand before it. "end" comes from a Line1 source so that both
// streams receive it.
TEST_F(EngineEventSourceTest, TheServerStreamsEveryEventAndABranchTheSourcesOfItsArea) {
  auto all = Open(kServerObject, server_events);
  auto line1 = Open(NodeId::String(1, "Line1"), line1_events);
  Simple(u"Line2.Pump", u"pump");
  Simple(u"Line1.Tank.Level", u"tank");  // in an area below Line1
  Simple(u"Line1.Tank.Level", u"end");

  std::vector<std::string> seen;
  for (const UaEvent& e : server_events.Until("end")) seen.push_back(Received::MessageOf(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"pump", "tank", "end"}));
  seen.clear();
  for (const UaEvent& e : line1_events.Until("end")) seen.push_back(Received::MessageOf(e));
  EXPECT_EQ(seen, (std::vector<std::string>{"tank", "end"}));
  const std::vector<UaEvent> received = line1_events.events();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].event_type, NodeId::Numeric(1, kMessageCategory));
}

// Each row fails a different part of the notifier check in Open: the namespace, the ID type, the
// empty text or the area lookup. That check precedes CreateSubscription, hence the count of 0 at
// the end.
TEST_F(EngineEventSourceTest, NodesThatAreNoNotifierAreRefused) {
  const std::vector<std::pair<const char*, NodeId>> cases = {
      {"Objects folder", NodeId::Numeric(0, 85)},
      {"no such area", NodeId::String(1, "Line9")},
      {"a source, not an area", NodeId::String(1, "Line2.Pump")},
      {"another namespace", NodeId::String(2, "Line1")},
      {"a numeric id in the item namespace", NodeId::Numeric(1, kMessageCategory)},
      {"an empty item ID", NodeId::String(1, "")},
  };
  for (const auto& [name, node] : cases) {
    SCOPED_TRACE(name);
    std::unique_ptr<EventStream> stream;
    EXPECT_EQ(source->Open(node, server_events.Sink(), &stream), kBadNodeIdUnknown);
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_EQ(events.subscription_count(), 0u);
}

// Both conditions change state before the stream opens, so what arrives comes from the refresh.
// Three events are expected: the start, the Tank condition that is still active, and the end. The
// Pump condition has returned to normal and must not appear.
TEST_F(EngineEventSourceTest, RefreshFramesTheRetainedConditions) {
  auto active = Condition(u"Line1.Tank.Level");
  ASSERT_EQ(active->Activate(10), S_OK);
  auto normal = Condition(u"Line2.Pump");
  ASSERT_EQ(normal->Activate(10), S_OK);
  ASSERT_EQ(normal->ReturnToNormal(20), S_OK);
  auto all = Open(kServerObject, server_events);
  ASSERT_EQ(all->Refresh(), kGood);
  const std::vector<UaEvent> got = server_events.UntilType(EventNs0::kRefreshEndEventType);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event_type, NodeId::Numeric(0, EventNs0::kRefreshStartEventType));
  EXPECT_EQ(got[1].event_type, NodeId::Numeric(1, kLimitCategory));
  const Variant* source_node = got[1].Find("0:SourceNode");
  ASSERT_NE(source_node, nullptr);
  ASSERT_EQ(source_node->elements.size(), 1u);
  EXPECT_EQ(std::get<NodeId>(source_node->elements[0]), NodeId::String(1, "Line1.Tank.Level"));
  EXPECT_EQ(got[2].event_type, NodeId::Numeric(0, EventNs0::kRefreshEndEventType));
}

// Hold must come before the event, so that its delivery blocks in the sink and the first refresh
// stays unfinished when the second is asked for. Once the RefreshEndEvent has arrived, a new
// refresh is accepted.
TEST_F(EngineEventSourceTest, ASecondRefreshWhileOneRunsIsRefused) {
  auto all = Open(kServerObject, server_events);
  server_events.Hold();
  Simple(u"Line2.Pump", u"first");
  server_events.WaitEntered();  // the stream's delivery is held: a refresh cannot finish
  ASSERT_EQ(all->Refresh(), kGood);
  EXPECT_EQ(all->Refresh(), kBadRefreshInProgress);
  server_events.Release();
  server_events.UntilType(EventNs0::kRefreshEndEventType);
  EXPECT_EQ(all->Refresh(), kGood);
}

// The line1 stream acts as the witness: when "after" reaches it, the event has gone through the
// server, and the closed stream's sink must still be empty.
TEST_F(EngineEventSourceTest, AClosedStreamReceivesNothingAndLeavesTheEventServer) {
  auto all = Open(kServerObject, server_events);
  auto line1 = Open(NodeId::String(1, "Line1"), line1_events);
  ASSERT_EQ(events.subscription_count(), 2u);
  all->Close();
  all->Close();  // idempotent
  EXPECT_EQ(events.subscription_count(), 1u);
  EXPECT_EQ(all->Refresh(), kBadOutOfService);
  Simple(u"Line1.Tank.Level", u"after");
  line1_events.Until("after");
  EXPECT_TRUE(server_events.events().empty());
  line1.reset();  // destruction closes
  EXPECT_EQ(events.subscription_count(), 0u);
}

// The Server object passes the notifier check without an area lookup, so the refusal comes from
// CreateSubscription.
TEST_F(EngineEventSourceTest, AShutDownEventServerRefusesNewStreams) {
  events.Shutdown();
  std::unique_ptr<EventStream> stream;
  EXPECT_EQ(source->Open(kServerObject, server_events.Sink(), &stream), kBadOutOfService);
}

}  // namespace
}  // namespace t35::ua
