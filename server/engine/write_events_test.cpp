// Write events through a real event server: which events each "TrackingWrites" value raises,
// their category, severity, source and message, and a write operation that reports them.
#include "server/engine/write_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/engine/event_space.h"
#include "toolkit/testing/fake_driver_tag.h"

namespace t35 {
namespace {

constexpr FileTime kNow = kFileTimeUnixEpoch + 777;
// What marks the end of the events a test raised: batches of one subscription arrive in order.
constexpr char16_t kMarker[] = u"end of the writes";

// Runs a real event server on a pool with one thread. Batches may arrive on another thread than
// the test's, hence the mutex and the condition variable. A test raises its events first and then
// calls Events() to wait for them and collect them.
class WriteEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterEventSpace(server_), S_OK);
    // The subscription must exist before a test raises anything, because the tests count every
    // event they raise.
    ASSERT_TRUE(Succeeded(server_.CreateSubscription(
        true, 0, 0,
        [this](const EventBatch& batch) {
          std::scoped_lock lock(mu_);
          for (const EventNotification& n : batch.events) received_.push_back(n);
          cv_.notify_all();
        },
        &subscription_, nullptr, nullptr)));
    ASSERT_EQ(
        tag_.Bind(test_support::PathOf({u"Line1", u"PLC1", u"R1"}), test_support::PlainItem()),
        S_OK);
  }

  // Every event raised before the marker, once the marker arrived.
  std::vector<EventNotification> Events() {
    // The marker takes the same way as the events before it, so its arrival proves that they have
    // arrived too. With a, b and the marker received, the result is a and b.
    EXPECT_EQ(server_.SimpleEvent(u"test", 1, kMarker, kSystemMessageCategoryId, 1), S_OK);
    std::unique_lock lock(mu_);
    std::vector<EventNotification> before;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      // The condition is checked again after each wake-up and walks received_ from its start, so
      // the list must be emptied first or earlier events would appear twice. If no marker comes
      // within 30 seconds, the list holds what has arrived by then.
      before.clear();
      for (const EventNotification& n : received_) {
        if (n.message == kMarker) return true;
        before.push_back(n);
      }
      return false;
    });
    // Removes the marker as well; otherwise the next call would stop at the old one and return too
    // early.
    received_.clear();
    return before;
  }

  FakeClock clock_{kNow};
  TimerQueue timers_;
  TaskPool pool_{1};
  // Uses the pool, timer queue and clock above and must stay below them, since members are built
  // in declaration order and destroyed in reverse.
  EventServer server_{pool_, timers_, clock_, u"%s %s"};
  std::shared_ptr<EventSubscription> subscription_;
  Tag tag_{clock_};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EventNotification> received_;  // guarded by mu_
};

TEST_F(WriteEventsTest, TrackingWritesChoosesTheEventsAndTheResultTheSeverity) {
  struct Expected {
    std::uint32_t event_type;
    std::uint32_t category;
    std::uint32_t severity;
  };
  struct Case {
    const char* name;
    std::uint32_t tracking_writes;
    HResult result;
    const char* message;
    std::vector<Expected> events;
  };
  // Settings and severities are written as plain numbers, so a changed constant fails here. Where
  // both kinds are expected, the tracking event comes first.
  const Case cases[] = {
      {"both_succeeded",
       3,
       S_OK,
       kWriteSucceeded,
       {{kTrackingEvent, kAdvancedControlCategoryId, 100},
        {kSimpleEvent, kSystemMessageCategoryId, 100}}},
      {"tracking_failed",
       1,
       OPC_E_BADRIGHTS,
       kWriteNotWriteable,
       {{kTrackingEvent, kAdvancedControlCategoryId, 500}}},
      {"simple_other_success",
       2,
       S_FALSE,
       kWriteSucceeded,
       {{kSimpleEvent, kSystemMessageCategoryId, 200}}},
      {"both_failed",
       3,
       E_FAIL,
       kWriteFailed,
       {{kTrackingEvent, kAdvancedControlCategoryId, 500},
        {kSimpleEvent, kSystemMessageCategoryId, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reporter is called directly and no write takes place: it needs only a bound tag for the
    // source and a request with result and message.
    const WriteReporter report = MakeWriteEventReporter(server_, c.tracking_writes, clock_);
    ASSERT_TRUE(report);
    ItemRequest request;
    request.result = c.result;
    request.message = c.message;
    report(tag_, request);
    const std::vector<EventNotification> events = Events();
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].event_type, c.events[i].event_type);
      EXPECT_EQ(events[i].category, c.events[i].category);
      EXPECT_EQ(events[i].severity, c.events[i].severity);
      EXPECT_EQ(events[i].source, u"Line1.PLC1.R1");
      EXPECT_EQ(events[i].message, Utf8ToUtf16(c.message));
      EXPECT_EQ(events[i].time, kNow);
      EXPECT_TRUE(events[i].actor.empty());
    }
  }
  // Both values give an empty reporter, which tests as false: 0 asks for no events, and 4 is the
  // first value past the known ones.
  for (const std::uint32_t none : {0u, 4u}) {
    EXPECT_FALSE(MakeWriteEventReporter(server_, none, clock_)) << none;
  }
}

TEST_F(WriteEventsTest, AWriteOperationRaisesOneEventOfEachKindPerRequest) {
  ItemDefinition local = test_support::PlainItem();
  local.local = true;
  auto tag = std::make_shared<Tag>(clock_);
  ASSERT_EQ(tag->Bind(test_support::PathOf({u"Plant", u"Setpoint"}), local), S_OK);
  WriteOperation op(clock_);
  // The reporter is set before Execute, which is where the requests are carried out and their
  // messages raised.
  op.set_reporter(MakeWriteEventReporter(server_, kTrackWritesBoth, clock_));
  ASSERT_EQ(op.Prepare(), S_OK);
  std::vector<ItemRequest> requests(2);
  // One request can be converted to the item's canonical type and the other cannot, so the
  // operation as a whole returns S_FALSE instead of a plain success or failure.
  requests[0].data.value = Variant::I2(5);
  requests[1].data.value = Variant::StrUtf8("no number");
  ASSERT_EQ(op.AddTag(tag, requests), S_OK);
  EXPECT_EQ(op.Execute(), S_FALSE);

  const std::vector<EventNotification> events = Events();
  ASSERT_EQ(events.size(), 4u);
  const char16_t* messages[] = {u"Write operation succeeded.", u"Write operation succeeded.",
                                u"Unable to convert the value into the canonical data type.",
                                u"Unable to convert the value into the canonical data type."};
  const std::uint32_t severities[] = {100, 100, 500, 500};
  // Two requests with two events each give four, grouped by request: even positions are tracking
  // events, odd ones simple events. The first pair has severity 100 and the second 500.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event_type, i % 2 == 0 ? kTrackingEvent : kSimpleEvent);
    EXPECT_EQ(events[i].source, u"Plant.Setpoint");
    EXPECT_EQ(events[i].message, messages[i]);
    EXPECT_EQ(events[i].severity, severities[i]);
  }
}

}  // namespace
}  // namespace t35
