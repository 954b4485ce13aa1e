/*
 * Exercises the alarms and events server through its public calls and checks what subscribers
 * receive, what queries return and which result codes come back. The fixture registers a small
 * event space, then the tests drive conditions or send events, which the server delivers on the
 * task pool's threads to a recording callback. Because delivery is asynchronous, a test usually
 * sends a marker event last and compares everything received before it, so an unwanted
 * notification shows up without sleeping. A gate callback holds one delivery open where a test
 * needs the server caught in the middle of it. The pattern and filter functions are tested
 * directly, without a server.
 */
#include "toolkit/event_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/event_filter.h"

namespace t35 {
namespace {

constexpr std::uint32_t kLimitCategory = 0xEC000100;
constexpr std::uint32_t kMessageCategory = 0xEC000007;
constexpr std::uint32_t kTrackingCategory = 0xEC00000A;
constexpr std::uint32_t kCv = 0xEA000002;
constexpr std::uint32_t kAckComment = 0xEA000000;
constexpr std::uint32_t kLoSeverity = 300;
constexpr std::uint32_t kHiSeverity = 700;
// The state of a condition nobody has activated yet, and again after an acknowledged one returns
// to normal.
constexpr std::uint16_t kEnabledAcked = kConditionEnabled | kConditionAcked;
// What an activation that needs an acknowledgement leaves: the acked bit is gone until someone
// acknowledges.
constexpr std::uint16_t kEnabledActive = kConditionEnabled | kConditionActive;
// An activation without ack required counts as acknowledged at once, so all three bits are set.
constexpr std::uint16_t kAllStates = kEnabledAcked | kConditionActive;
// Long enough that the buffer timer never runs within a test: batches come from the maximum
// size or an explicit flush only.
constexpr std::uint32_t kNeverMs = 3'600'000;
constexpr std::chrono::seconds kHang{30};  // a bound against a hang, never a timing

// Used both to register the category and to give it to conditions, so the two definitions agree.
// The attribute order matters: notifications list attributes in this order, CV before the comment,
// whatever order they were set in.
EventCategory LimitCategory() {
  return EventCategory{
      kLimitCategory,
      u"Limit",
      kConditionEvent,
      {{kCv, u"CV", VT_R8}, {kAckComment, std::u16string(kAckCommentName), VT_BSTR}}};
}

// What one subscription received, in order.
class Recorder {
 public:
  // The callback keeps a pointer to this recorder, so the recorder must outlive the subscription.
  // Batches are copied under the lock because the test thread reads them after the callback has
  // returned.
  EventCallback Callback() {
    return [this](const EventBatch& batch) {
      std::scoped_lock lock(mu_);
      batches_.push_back(batch);
      cv_.notify_all();
    };
  }
  // Waits for `count` batches in all and returns them.
  std::vector<EventBatch> Wait(std::size_t count) {
    std::unique_lock lock(mu_);
    // The result of the wait is ignored on purpose: after a timeout the caller gets the batches
    // that did arrive, and its size check fails instead of the test hanging. The count includes
    // batches already seen, so Wait(3) after Wait(2) needs one more.
    cv_.wait_for(lock, kHang, [&] { return batches_.size() >= count; });
    return batches_;
  }
  // Waits for a batch holding an event with `message` and returns every event before it.
  std::vector<EventNotification> EventsBefore(const std::u16string& message) {
    std::unique_lock lock(mu_);
    std::vector<EventNotification> events;
    cv_.wait_for(lock, kHang, [&] {
      // The predicate runs again at each wakeup and scans from the first batch, so the list is
      // rebuilt each time. Without the clear, events seen at an earlier wakeup would be listed
      // twice.
      events.clear();
      for (const EventBatch& batch : batches_) {
        for (const EventNotification& n : batch.events) {
          // Stops with exactly the earlier events collected, including those in the marker's own
          // batch. If the marker never comes, the list holds everything received and the caller's
          // size check has to notice.
          if (n.message == message) return true;
          events.push_back(n);
        }
      }
      return false;
    });
    return events;
  }
  // Needed before a marker text is used again; otherwise EventsBefore stops at the old marker and
  // returns the old events.
  void Clear() {
    std::scoped_lock lock(mu_);
    batches_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EventBatch> batches_;  // guarded by mu_
};

// A callback that holds its first call until released.
class Gate {
 public:
  // The inner callback is copied into the wrapper, but the gate itself is captured by pointer and
  // must outlive the subscription. The first call reports that it has entered and blocks; once it
  // has passed, later calls go straight to the inner callback.
  EventCallback Wrap(EventCallback inner) {
    return [this, inner](const EventBatch& batch) {
      {
        std::unique_lock lock(mu_);
        if (!passed_) {
          entered_ = true;
          cv_.notify_all();
          // This wait has no time limit, unlike those of the test thread, so a test that lets a
          // delivery enter must also call Open or the pool thread stays blocked.
          cv_.wait(lock, [this] { return open_; });
          passed_ = true;
        }
      }
      // Runs outside the gate's lock, so a slow inner callback does not block WaitEntered or Open.
      inner(batch);
    };
  }
  // After this returns, a delivery is known to be in progress, so whatever the test does next
  // happens during a running callback.
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHang, [this] { return entered_; });
  }
  void Open() {
    std::scoped_lock lock(mu_);
    // Stays set, so opening before the first call arrives works too: that call then does not
    // block.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;  // guarded by mu_
  bool open_ = false;     // guarded by mu_
  bool passed_ = false;   // guarded by mu_
};

// Gives each test a fresh server with one category of each event type and one condition name, plus
// helpers to make conditions, subscribe and mark the end of the sent events.
class EventServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Categories come first, because registering a condition name under an unknown category is
    // refused.
    ASSERT_EQ(server.RegisterCategory(LimitCategory()), S_OK);
    ASSERT_EQ(server.RegisterCategory({kMessageCategory,
                                       u"System Message",
                                       kSimpleEvent,
                                       {{kAckComment, u"ACK COMMENT", VT_BSTR}}}),
              S_OK);
    ASSERT_EQ(server.RegisterCategory({kTrackingCategory, u"Advanced Control", kTrackingEvent, {}}),
              S_OK);
    ASSERT_EQ(server.RegisterConditionName(u"LIMIT_EXCEEDED", {u"LO", u"HI"}, kLimitCategory),
              S_OK);
  }

  // A condition of the limit category with sub-conditions LO and HI and a fixed message.
  std::shared_ptr<EventCondition> MakeCondition(const std::u16string& source) {
    // EXPECT is used here because the ASSERT macros return without a value, which does not compile
    // in a function that returns one.
    std::shared_ptr<EventCondition> c;
    EXPECT_EQ(server.FindOrCreateCondition(source, u"LIMIT_EXCEEDED", &c), S_OK);
    // The category has to be set before any attribute, since attributes are checked against it.
    EXPECT_EQ(c->SetCategory(LimitCategory()), S_OK);
    // LO is defined before HI, and the tests rely on that order when they compare the listed
    // sub-conditions and limits. The severities 300 and 700 differ, so moving between the two also
    // reports a severity change.
    EXPECT_EQ(c->DefineSubCondition(u"LO", kLoSeverity), S_OK);
    EXPECT_EQ(c->DefineSubCondition(u"HI", kHiSeverity), S_OK);
    EXPECT_EQ(c->SetSubConditionDescription(u"HI", u"too high"), S_OK);
    // With the flag on, this text is the message of the notifications. A test that wants the
    // sub-condition's description instead turns the flag off.
    EXPECT_EQ(c->SetConditionMessage(0, true, u"limit"), S_OK);
    return c;
  }

  // The defaults mean immediate delivery and no maximum batch size. Everything goes to the
  // fixture's one recorder, so two subscriptions made here would mix their batches.
  std::shared_ptr<EventSubscription> Subscribe(std::uint32_t buffer_ms = 0,
                                               std::uint32_t max_size = 0) {
    std::shared_ptr<EventSubscription> s;
    // Accepts any success code, because a buffer time that the server had to revise is reported
    // with a success code other than S_OK.
    EXPECT_TRUE(Succeeded(server.CreateSubscription(true, buffer_ms, max_size, recorder.Callback(),
                                                    &s, nullptr, nullptr)));
    return s;
  }

  // A simple event that marks the end of what a test sent.
  void Mark(const std::u16string& message = u"mark") {
    // Relies on a subscription delivering in the order of sending: once the marker has arrived, an
    // earlier notification that is not there was never sent. Its source lies in no named area, so
    // a subscription filtered by area does not receive it.
    ASSERT_EQ(server.SimpleEvent(u"marker", 1, message, kMessageCategory, 1), S_OK);
  }

  // Members are destroyed in reverse order, so the server goes first, while the clock, timers and
  // pool it refers to still exist. Moving the server above them would break that.
  FakeClock clock;
  TimerQueue timers;
  TaskPool pool{2};
  // Declared before the server: its destruction waits for the callbacks that use them.
  Recorder recorder;
  Gate gate;
  EventServer server{pool, timers, clock, u"%s %s"};
};

// --- Conditions ---

struct TransitionCase {
  const char* name;
  std::function<void(EventCondition&)> act;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sent;  // (change mask, new state)
};

// Runs each case on a fresh condition and compares the notifications one by one with the expected
// mask and state. The number is checked first, so a call that should be silent fails the case if
// it sends anything.
TEST_F(EventServerTest, ConditionChangesSendOneNotificationEachWithTheirMask) {
  const Variant cv = Variant::R8(1.5);
  const std::vector<TransitionCase> cases = {
      {"activation needing ack",
       [](EventCondition& c) {
         // The condition starts out acknowledged, so losing the acked bit is a change of its own
         // and adds kChangeAckState. The cases that activate without this call do not have that
         // bit.
         c.SetAckRequired(true);
         c.ActivateSubCondition(u"HI", 10);
       },
       {{kChangeActiveState | kChangeSubCondition | kChangeAckState | kChangeSeverity,
         kEnabledActive}}},
      {"the same sub-condition again is no change",
       [](EventCondition& c) {
         c.ActivateSubCondition(u"HI", 10);
         // Same sub-condition, later time: the new time alone is not a change, so one notification
         // comes from two calls.
         c.ActivateSubCondition(u"HI", 20);
       },
       {{kChangeActiveState | kChangeSubCondition | kChangeSeverity, kAllStates}}},
      {"another sub-condition while active",
       [](EventCondition& c) {
         c.ActivateSubCondition(u"HI", 10);
         // The condition stays active, so only the sub-condition and the severity, from 700 to
         // 300, are reported.
         c.ActivateSubCondition(u"LO", 20);
       },
       {{kChangeActiveState | kChangeSubCondition | kChangeSeverity, kAllStates},
        {kChangeSubCondition | kChangeSeverity, kAllStates}}},
      {"return to normal, twice",
       [](EventCondition& c) {
         // The condition is inactive here, so this call sends nothing, and neither does the one at
         // 30. Of the four calls only the activation at 10 and the return at 20 notify.
         c.ReturnToNormal(5);
         c.Activate(10);
         c.ReturnToNormal(20);
         c.ReturnToNormal(30);
       },
       {{kChangeActiveState | kChangeSubCondition | kChangeSeverity, kAllStates},
        {kChangeActiveState, kEnabledAcked}}},
      {"unacknowledged return to normal stays unacked",
       [](EventCondition& c) {
         c.SetAckRequired(true);
         c.ActivateSubCondition(u"LO", 10);
         // The setting applies to later activations only. The one at 10 keeps waiting for its
         // acknowledgement, so after the return to normal only the enabled bit is left.
         c.SetAckRequired(false);
         c.ReturnToNormal(20);
       },
       {{kChangeActiveState | kChangeSubCondition | kChangeAckState | kChangeSeverity,
         kEnabledActive},
        {kChangeActiveState, kConditionEnabled}}},
      {"quality, once",
       [](EventCondition& c) {
         // A new condition already has this quality, so the first call is silent; of the two that
         // follow, only the first changes anything.
         c.SetQuality(0xC0);
         c.SetQuality(0x40);
         c.SetQuality(0x40);
       },
       {{kChangeQuality, kEnabledAcked}}},
      {"attribute set, repeated, cleared, cleared again",
       [cv](EventCondition& c) {
         c.SetAttribute(kCv, cv);
         c.SetAttribute(kCv, cv);
         // An empty Variant clears the attribute, which is a change only while it holds a value.
         // Four calls therefore give two notifications, the first set and the first clear.
         c.SetAttribute(kCv, Variant());
         c.SetAttribute(kCv, Variant());
       },
       {{kChangeAttribute, kEnabledAcked}, {kChangeAttribute, kEnabledAcked}}},
      {"an update gathers every change into one",
       [cv](EventCondition& c) {
         // From here until the commit nothing goes out; the changes gather into one mask. SetTime
         // stamps the notification but adds no bit of its own.
         c.BeginUpdate();
         c.SetQuality(0x40);
         c.ActivateSubCondition(u"HI", 10);
         c.SetTime(11);
         c.SetAttribute(kCv, cv);
         c.CommitUpdate();
       },
       {{kChangeQuality | kChangeActiveState | kChangeSubCondition | kChangeSeverity |
             kChangeAttribute,
         kAllStates}}},
      {"an update without changes sends nothing",
       [](EventCondition& c) {
         c.BeginUpdate();
         // None of these calls changes anything that has a mask bit: the quality is the one
         // already held, and the time and the ack setting are not reported by themselves. The
         // commit then has nothing to send.
         c.SetQuality(0xC0);
         c.SetTime(11);
         c.SetAckRequired(true);
         c.CommitUpdate();
       },
       {}},
      {"definition calls send nothing",
       [](EventCondition& c) {
         c.DefineSubCondition(u"HI", 900);
         c.SetSubConditionDefinition(u"HI", u"x > 10");
         c.SetConditionMessage(0, false, u"other");
       },
       {}},
  };
  auto subscription = Subscribe();
  int n = 0;
  for (const TransitionCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The sources are Sa, Sb and so on, so no case inherits the state a previous one left behind.
    const std::u16string source = u"S" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    auto condition = MakeCondition(source);
    tc.act(*condition);
    Mark();
    const auto events = recorder.EventsBefore(u"mark");
    ASSERT_EQ(events.size(), tc.sent.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].source, source);
      EXPECT_EQ(events[i].change_mask, tc.sent[i].first) << i;
      EXPECT_EQ(events[i].new_state, tc.sent[i].second) << i;
      // The flag must always be the opposite of the acked bit: kEnabledActive gives true,
      // kAllStates gives false.
      EXPECT_EQ(events[i].ack_required, (tc.sent[i].second & kConditionAcked) == 0) << i;
    }
    recorder.Clear();
  }
}

// Follows two activations, HI inside an update and then LO directly, and checks the fields a
// client needs to show and acknowledge each one.
TEST_F(EventServerTest, NotificationCarriesTheActivationAndAttributesInCategoryOrder) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Tank.Level");
  // Turns the fixed message off, so the text comes from the sub-condition: HI has the description
  // "too high", LO has none and gives an empty message.
  ASSERT_EQ(condition->SetConditionMessage(0, false, u""), S_OK);
  condition->BeginUpdate();
  condition->SetAckRequired(true);
  condition->SetQuality(0xD8);
  ASSERT_EQ(condition->ActivateSubCondition(u"HI", 100), S_OK);
  // The notification's time becomes 105, while the activation keeps the 100 that identifies it for
  // an acknowledgement.
  condition->SetTime(105);
  // Set before the CV on purpose, the reverse of the category's order, so that the order checked
  // below cannot come from the order of the calls.
  condition->SetAttribute(kAckComment, Variant::Str(u"none yet"));
  condition->SetAttribute(kCv, Variant::R8(12.5));
  condition->CommitUpdate();
  // Cleared before the switch to LO, so the new activation counts as acknowledged although HI
  // never was.
  condition->SetAckRequired(false);
  condition->ActivateSubCondition(u"LO", 200);
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  ASSERT_EQ(events.size(), 2u);
  const EventNotification& hi = events[0];
  EXPECT_EQ(hi.event_type, kConditionEvent);
  EXPECT_EQ(hi.condition, u"LIMIT_EXCEEDED");
  EXPECT_EQ(hi.sub_condition, u"HI");
  EXPECT_EQ(hi.category, kLimitCategory);
  EXPECT_EQ(hi.severity, kHiSeverity);
  EXPECT_EQ(hi.message, u"too high");  // the message flag is off: the description
  EXPECT_EQ(hi.quality, 0xD8);
  EXPECT_EQ(hi.time, 105u);
  EXPECT_EQ(hi.active_time, 100u);
  EXPECT_NE(hi.cookie, 0u);
  // The text changes with the activation here, so the message bit is set. With the fixed message
  // of MakeCondition an activation does not carry it, as the transition cases show.
  EXPECT_EQ(hi.change_mask & kChangeMessage, kChangeMessage);
  ASSERT_EQ(hi.attributes.size(), 2u);
  EXPECT_EQ(hi.attributes[0].first, kCv);
  EXPECT_EQ(hi.attributes[1].first, kAckComment);
  // A new activation has its own cookie and time; without ack required it is acknowledged.
  const EventNotification& lo = events[1];
  EXPECT_EQ(lo.sub_condition, u"LO");
  EXPECT_EQ(lo.active_time, 200u);
  EXPECT_NE(lo.cookie, hi.cookie);
  EXPECT_EQ(lo.new_state, kAllStates);
  EXPECT_EQ(lo.message, u"");

  ConditionState state;
  // The lower-case source finds the condition made as "Tank.Level". The cookie it returns must be
  // that of LO, as a switch of sub-condition replaces the activation a client can acknowledge.
  ASSERT_EQ(server.QueryCondition(u"tank.level", u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_EQ(state.cookie, lo.cookie);
  EXPECT_EQ(state.sub_conditions, (std::vector<std::u16string>{u"LO", u"HI"}));
}

// A first value in the normal range tells an inactive condition to return to normal and sets
// its attributes: the notification carries the value's time, not the time of nothing.
TEST_F(EventServerTest, AReturnToNormalWhileInactiveStillGivesItsTime) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Tank.Level");
  condition->BeginUpdate();
  condition->SetAckRequired(false);
  ASSERT_EQ(condition->ReturnToNormal(300), S_OK);
  condition->SetAttribute(kCv, Variant::R8(40.0));
  condition->CommitUpdate();
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change_mask, kChangeAttribute);
  EXPECT_EQ(events[0].new_state, kEnabledAcked);
  // The 300 comes from ReturnToNormal alone; there was no SetTime call, and the condition's state
  // did not change.
  EXPECT_EQ(events[0].time, 300u);
}

// Starts from a bare condition rather than MakeCondition, so that the calls that need a category
// or a sub-condition can be seen failing without one.
TEST_F(EventServerTest, ConditionCallsRefuseWhatIsNotDefined) {
  std::shared_ptr<EventCondition> c;
  ASSERT_EQ(server.FindOrCreateCondition(u"X", u"LIMIT_EXCEEDED", &c), S_OK);
  EXPECT_EQ(c->Activate(1), E_FAIL);                              // no sub-condition yet
  EXPECT_EQ(c->SetAttribute(kCv, Variant::R8(1)), E_INVALIDARG);  // no category yet
  EXPECT_EQ(c->SetCategory({1, u"simple", kSimpleEvent, {}}), E_INVALIDARG);
  ASSERT_EQ(c->SetCategory(LimitCategory()), S_OK);
  EXPECT_EQ(c->SetAttribute(0xEA000099, Variant::R8(1)), E_INVALIDARG);
  EXPECT_EQ(c->DefineSubCondition(u"", 10), E_INVALIDARG);
  // Severities run from 1 to 1000, and 0 and 1001 are the nearest values outside. As these
  // definitions are refused, HI still does not exist for the calls that follow.
  EXPECT_EQ(c->DefineSubCondition(u"HI", 0), E_INVALIDARG);
  EXPECT_EQ(c->DefineSubCondition(u"HI", 1001), E_INVALIDARG);
  EXPECT_EQ(c->ActivateSubCondition(u"HI", 1), E_INVALIDARG);
  EXPECT_EQ(c->SetSubConditionDescription(u"HI", u"x"), E_INVALIDARG);
  EXPECT_EQ(c->SetConditionMessage(1, true, u"x"), E_INVALIDARG);
  // Updates do not nest: a commit needs an open update, and a second begin fails while leaving the
  // first one open, so the commit after it succeeds.
  EXPECT_EQ(c->CommitUpdate(), E_FAIL);
  EXPECT_EQ(c->BeginUpdate(), S_OK);
  EXPECT_EQ(c->BeginUpdate(), E_FAIL);
  EXPECT_EQ(c->CommitUpdate(), S_OK);

  std::shared_ptr<EventCondition> same;
  ASSERT_EQ(server.FindOrCreateCondition(u"x", u"LIMIT_EXCEEDED", &same), S_OK);
  EXPECT_EQ(same, c);  // sources compare by the names case flag
  EXPECT_EQ(server.FindOrCreateCondition(u"X", u"UNKNOWN", &same), E_INVALIDARG);
  EXPECT_EQ(server.FindOrCreateCondition(u"", u"LIMIT_EXCEEDED", &same), E_INVALIDARG);
}

// --- Acknowledgement ---

TEST_F(EventServerTest, AckNeedsTheCurrentActivationAndSendsItsActorAndComment) {
  // The subscription is made first, so the activation is the first recorded event and the
  // acknowledgement the second.
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Pump");
  condition->SetAckRequired(true);
  condition->ActivateSubCondition(u"HI", 100);
  ConditionState state;
  ASSERT_EQ(server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state), S_OK);
  const std::uint32_t cookie = state.cookie;
  // Moves the clock away from the activation's time, so the checks can tell that an
  // acknowledgement is stamped from the server's clock.
  clock.Advance(1000);

  struct AckCase {
    std::u16string source;
    FileTime time;
    std::uint32_t cookie;
    std::u16string actor;
    HResult result;
  };
  // The order matters: the refused attempts come first and must leave the activation
  // unacknowledged for the valid one, and the last row repeats that one to get the already
  // acknowledged code.
  const std::vector<AckCase> cases = {
      {u"Pump", 100, cookie + 1, u"op", OPC_E_INVALIDTIME},
      {u"Pump", 101, cookie, u"op", OPC_E_INVALIDTIME},
      {u"Pump", 100, cookie, u"", E_INVALIDARG},
      {u"Valve", 100, cookie, u"op", E_INVALIDARG},
      {u"Pump", 100, cookie, u"op", S_OK},
      {u"Pump", 100, cookie, u"op", OPC_S_ALREADYACKED},
  };
  for (const AckCase& c : cases) {
    EXPECT_EQ(server.AckCondition(c.source, u"LIMIT_EXCEEDED", c.time, c.cookie, c.actor, u"seen"),
              c.result)
        << HResultName(c.result);
  }
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  // Six attempts add a single notification to the activation's; neither the refused ones nor the
  // repeated one send anything.
  ASSERT_EQ(events.size(), 2u);
  const EventNotification& ack = events[1];
  EXPECT_EQ(ack.change_mask, kChangeAckState | kChangeAttribute);
  EXPECT_EQ(ack.new_state, kAllStates);
  EXPECT_FALSE(ack.ack_required);
  EXPECT_EQ(ack.actor, u"op");
  EXPECT_EQ(ack.time, clock.Now());
  // Only the comment is listed: the CV was never set, and an attribute without a value is left
  // out.
  ASSERT_EQ(ack.attributes.size(), 1u);
  EXPECT_EQ(ack.attributes[0],
            (std::pair<std::uint32_t, Variant>{kAckComment, Variant::Str(u"seen")}));

  ASSERT_EQ(server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_EQ(state.acknowledger, u"op");
  EXPECT_EQ(state.ack_comment, u"seen");
  EXPECT_EQ(state.ack_time, clock.Now());
  // Acknowledged and back to normal: no longer retained.
  EXPECT_EQ(server.Conditions(true).size(), 1u);
  condition->ReturnToNormal(300);
  EXPECT_TRUE(server.Conditions(true).empty());
  EXPECT_EQ(server.Conditions(false).size(), 1u);
}

TEST_F(EventServerTest, SubConditionLimitsAreDefinitionsTheStateListsInDefinitionOrder) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Pump");
  // HI_HI is no sub-condition of this condition, and a limit does not define one.
  EXPECT_EQ(condition->SetSubConditionLimit(u"HI_HI", 95), E_INVALIDARG);  // not defined
  // Given out of order and HI redefined: the state keeps the definition order, the last value.
  EXPECT_EQ(condition->SetSubConditionLimit(u"HI", 80), S_OK);
  EXPECT_EQ(condition->SetSubConditionLimit(u"LO", 20), S_OK);
  EXPECT_EQ(condition->SetSubConditionLimit(u"HI", 85), S_OK);
  ConditionState state;
  ASSERT_EQ(server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state), S_OK);
  const std::vector<std::pair<std::u16string, double>> expected = {{u"LO", 20}, {u"HI", 85}};
  EXPECT_EQ(state.sub_condition_limits, expected);

  // A sub-condition without a limit is not listed.
  std::shared_ptr<EventCondition> other;
  ASSERT_EQ(server.FindOrCreateCondition(u"Valve", u"LIMIT_EXCEEDED", &other), S_OK);
  ASSERT_EQ(other->DefineSubCondition(u"LO", kLoSeverity), S_OK);
  ASSERT_EQ(other->DefineSubCondition(u"HI", kHiSeverity), S_OK);
  ASSERT_EQ(other->SetSubConditionLimit(u"HI", 70), S_OK);
  // The same state object is filled again, so the two limits read for Pump must be replaced, not
  // added to.
  ASSERT_EQ(server.QueryCondition(u"Valve", u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_EQ(state.sub_condition_limits,
            (std::vector<std::pair<std::u16string, double>>{{u"HI", 70}}));

  // Definitions send nothing.
  Mark();
  EXPECT_TRUE(recorder.EventsBefore(u"mark").empty());
}

TEST_F(EventServerTest, CommentNeedsTheCurrentActivationAndSendsTheCommentByItsUser) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Pump");
  // Never activated: time 0 and cookie 0 name the condition.
  const FileTime first_time = clock.Now();
  EXPECT_EQ(server.CommentCondition(u"Pump", u"LIMIT_EXCEEDED", 0, 0, u"op", u"first"), S_OK);
  condition->SetAckRequired(true);
  condition->ActivateSubCondition(u"HI", 100);
  ConditionState state;
  ASSERT_EQ(server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state), S_OK);
  const std::uint32_t cookie = state.cookie;
  clock.Advance(1000);
  const FileTime later_time = clock.Now();

  struct CommentCase {
    const char* name;
    std::u16string source;
    FileTime time;
    std::uint32_t cookie;
    std::u16string user;
    std::u16string comment;
    HResult result;
  };
  // The first row uses the time 0 and cookie 0 that were accepted before the activation; they no
  // longer name the current one. The last row repeats a text and must still notify, unlike
  // SetAttribute with an equal value, since each comment is an act of its user.
  const std::vector<CommentCase> cases = {
      {"the earlier activation", u"Pump", 0, 0, u"op", u"late", OPC_E_INVALIDTIME},
      {"another cookie", u"Pump", 100, cookie + 1, u"op", u"x", OPC_E_INVALIDTIME},
      {"another time", u"Pump", 101, cookie, u"op", u"x", OPC_E_INVALIDTIME},
      {"no user", u"Pump", 100, cookie, u"", u"x", E_INVALIDARG},
      {"unknown condition", u"Valve", 100, cookie, u"op", u"x", E_INVALIDARG},
      {"current activation", u"Pump", 100, cookie, u"op", u"checking", S_OK},
      {"the same text again", u"Pump", 100, cookie, u"lead", u"checking", S_OK},
  };
  for (const CommentCase& c : cases) {
    EXPECT_EQ(server.CommentCondition(c.source, u"LIMIT_EXCEEDED", c.time, c.cookie, c.user,
                                      c.comment),
              c.result)
        << c.name;
  }
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  // The first comment, the activation, then one notification per accepted comment.
  ASSERT_EQ(events.size(), 4u);
  struct Sent {
    std::u16string actor;
    std::u16string comment;
    FileTime time;
  };
  const Sent sent[] = {{u"op", u"first", first_time}, {u"op", u"checking", later_time},
                       {u"lead", u"checking", later_time}};
  // Event 1 is the activation, so the comments are events 0, 2 and 3. Their times come from the
  // server's clock, not from the activation's 100.
  const std::size_t comment_events[] = {0, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    const EventNotification& n = events[comment_events[i]];
    EXPECT_EQ(n.change_mask, kChangeAttribute) << i;
    EXPECT_EQ(n.actor, sent[i].actor) << i;
    EXPECT_EQ(n.time, sent[i].time) << i;
    ASSERT_EQ(n.attributes.size(), 1u) << i;
    EXPECT_EQ(n.attributes[0],
              (std::pair<std::uint32_t, Variant>{kAckComment, Variant::Str(sent[i].comment)}))
        << i;
  }
  // A comment acknowledges nothing.
  EXPECT_EQ(events[3].new_state, kConditionEnabled | kConditionActive);
  ASSERT_EQ(server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_TRUE(state.ack_required);

  // Inside an open update the comment goes out with the commit, with its user.
  recorder.Clear();
  // The comment changes an attribute and SetQuality the quality, so the commit must send one
  // notification with both bits and the commenting user as actor.
  condition->BeginUpdate();
  EXPECT_EQ(server.CommentCondition(u"Pump", u"LIMIT_EXCEEDED", 100, cookie, u"op", u"later"),
            S_OK);
  condition->SetQuality(0x40);
  condition->CommitUpdate();
  Mark(u"mark2");
  const auto updated = recorder.EventsBefore(u"mark2");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].change_mask, kChangeAttribute | kChangeQuality);
  EXPECT_EQ(updated[0].actor, u"op");
}

// An acknowledgement can arrive from a client while the product has an update open. It takes
// effect at once with S_OK, but its notification is merged with the update's, so subscribers see
// one change.
TEST_F(EventServerTest, AckInsideAnOpenUpdateGoesOutWithTheCommit) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"Pump");
  condition->SetAckRequired(true);
  condition->ActivateSubCondition(u"HI", 100);
  ConditionState state;
  server.QueryCondition(u"Pump", u"LIMIT_EXCEEDED", &state);
  condition->BeginUpdate();
  EXPECT_EQ(server.AckCondition(u"Pump", u"LIMIT_EXCEEDED", 100, state.cookie, u"op", u""), S_OK);
  condition->SetQuality(0x40);
  condition->CommitUpdate();
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  ASSERT_EQ(events.size(), 2u);
  // The attribute bit is expected although the comment is empty: the attribute held nothing
  // before, and an empty string is a value.
  EXPECT_EQ(events[1].change_mask, kChangeAckState | kChangeAttribute | kChangeQuality);
  EXPECT_EQ(events[1].actor, u"op");
}

// --- Simple and tracking events, the event space ---

TEST_F(EventServerTest, SimpleAndTrackingEventsAreCheckedAgainstTheirCategory) {
  auto subscription = Subscribe();
  EXPECT_EQ(server.SimpleEvent(u"Dev.X", 7, u"hello", kMessageCategory, 100), S_OK);
  EXPECT_EQ(server.TrackingEvent(u"Dev.X", 8, u"wrote", kTrackingCategory, 500, u"me"), S_OK);
  EXPECT_EQ(server.SimpleEvent(u"Dev.X", 7, u"x", kTrackingCategory, 100), E_INVALIDARG);
  EXPECT_EQ(server.TrackingEvent(u"Dev.X", 7, u"x", kMessageCategory, 100, u""), E_INVALIDARG);
  EXPECT_EQ(server.SimpleEvent(u"Dev.X", 7, u"x", 12345, 100), E_INVALIDARG);
  EXPECT_EQ(server.SimpleEvent(u"Dev.X", 7, u"x", kMessageCategory, 0), E_INVALIDARG);
  EXPECT_EQ(server.SimpleEvent(u"Dev.X", 7, u"x", kMessageCategory, 1001), E_INVALIDARG);
  Mark();
  const auto events = recorder.EventsBefore(u"mark");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, kSimpleEvent);
  EXPECT_EQ(events[0].time, 7u);
  EXPECT_EQ(events[0].severity, 100u);
  EXPECT_EQ(events[1].event_type, kTrackingEvent);
  EXPECT_EQ(events[1].actor, u"me");
  EXPECT_EQ(events[1].category, kTrackingCategory);
}

TEST_F(EventServerTest, EventSpaceRegistration) {
  EXPECT_EQ(server.RegisterCategory({kMessageCategory, u"again", kSimpleEvent, {}}),
            OPC_E_DUPLICATENAME);
  // The refused registration must not rename the category that already has this ID.
  EXPECT_EQ(server.FindCategory(kMessageCategory)->name, u"System Message");
  // A category has exactly one event type, so two bits together are refused, although the same
  // combination is valid as a query mask below.
  EXPECT_EQ(server.RegisterCategory({1, u"two types", kSimpleEvent | kTrackingEvent, {}}),
            E_INVALIDARG);
  EXPECT_EQ(
      server.RegisterCategory({2, u"same IDs", kSimpleEvent, {{5, u"a", VT_I4}, {5, u"b", VT_I4}}}),
      E_INVALIDARG);
  // A refused category is not registered in part either, so the count below is still the three
  // from SetUp.
  EXPECT_EQ(server.FindCategory(2), nullptr);
  EXPECT_EQ(server.Categories().size(), 3u);
  ASSERT_EQ(server.Categories(kSimpleEvent | kTrackingEvent).size(), 2u);
  EXPECT_EQ(server.Categories(kConditionEvent)[0].id, kLimitCategory);

  // HI is known and keeps its place while HI_HI is appended, which gives LO, HI, HI_HI. Naming the
  // same category again must not list the condition name twice.
  EXPECT_EQ(server.RegisterConditionName(u"LIMIT_EXCEEDED", {u"HI", u"HI_HI"}, kLimitCategory),
            S_OK);
  EXPECT_EQ(server.RegisterConditionName(u"DIGITAL", {}, kLimitCategory), S_OK);
  EXPECT_EQ(server.RegisterConditionName(u"", {}), E_INVALIDARG);
  EXPECT_EQ(server.RegisterConditionName(u"OTHER", {}, 42), E_INVALIDARG);
  std::vector<std::u16string> names;
  ASSERT_EQ(server.SubConditionNames(u"LIMIT_EXCEEDED", &names), S_OK);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"LO", u"HI", u"HI_HI"}));
  ASSERT_EQ(server.ConditionNames(kLimitCategory, &names), S_OK);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"LIMIT_EXCEEDED", u"DIGITAL"}));
  // A known category without condition names succeeds with an empty list, replacing the two names
  // left from the call before. An unknown category is an error instead.
  ASSERT_EQ(server.ConditionNames(kMessageCategory, &names), S_OK);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(server.ConditionNames(42, &names), E_INVALIDARG);
  EXPECT_EQ(server.SubConditionNames(u"OTHER", &names), E_INVALIDARG);
}

// --- Filters ---

TEST(EventFilterTest, PatternsAndFilters) {
  struct PatternCase {
    std::u16string pattern;
    std::u16string text;
    bool matches;
  };
  // The star stands for any run of characters, even none, and the question mark for exactly one;
  // letter case is ignored and the whole text must match. For "a*b*c" on "aXbYbZc" the first b can
  // be taken and the second star then covers "YbZ". Stars and question marks in the text are plain
  // characters.
  const std::vector<PatternCase> patterns = {
      {u"*", u"", true},
      {u"*", u"Tank", true},
      {u"Tank*", u"tank.level", true},
      {u"T?nk", u"Tank", true},
      {u"T?nk", u"Tnk", false},
      {u"*.Level", u"A.B.Level", true},
      {u"*.Level", u"Level", false},
      {u"a*b*c", u"aXbYbZc", true},
      {u"a*b*c", u"aXbYc", true},
      {u"a*b*c", u"aXcYb", false},
      {u"", u"", true},
      {u"", u"x", false},
      {u"**?", u"", false},
      {u"Pump", u"Pump1", false},
      {u"*", u"*b", true},
      {u"a*", u"a*", true},
  };
  for (const PatternCase& c : patterns) {
    // The characters are narrowed one by one for the failure message only, which is enough for
    // these ASCII texts.
    EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end()) << " / "
        << std::string(c.text.begin(), c.text.end());
  }

  EventNotification n;
  n.event_type = kConditionEvent;
  n.category = kLimitCategory;
  n.severity = 500;
  n.source = u"Plant.Tank.Level";
  // The caller passes the source's own area and those above it. That is why a filter on "plant"
  // accepts a source placed in Plant.Line1.
  const std::vector<std::u16string> areas = {u"Plant.Line1", u"Plant"};
  struct FilterCase {
    const char* name;
    std::function<void(EventFilter&)> set;
    bool passes;
  };
  // Each case changes a default filter, which passes everything. Both severity bounds are
  // inclusive, so 500 passes at either end, and one matching entry in a list is enough.
  const std::vector<FilterCase> filters = {
      {"empty filter", [](EventFilter&) {}, true},
      {"other event types", [](EventFilter& f) { f.event_types = kSimpleEvent | kTrackingEvent; },
       false},
      {"category listed",
       [](EventFilter& f) {
         f.categories = {1, kLimitCategory};
       },
       true},
      {"category not listed", [](EventFilter& f) { f.categories = {1}; }, false},
      {"severity at the low end", [](EventFilter& f) { f.low_severity = 500; }, true},
      {"severity at the high end", [](EventFilter& f) { f.high_severity = 500; }, true},
      {"severity below", [](EventFilter& f) { f.low_severity = 501; }, false},
      {"severity above", [](EventFilter& f) { f.high_severity = 499; }, false},
      {"source pattern",
       [](EventFilter& f) {
         f.sources = {u"x", u"*.tank.*"};
       },
       true},
      {"source pattern misses", [](EventFilter& f) { f.sources = {u"Plant.Tank"}; }, false},
      {"its own area", [](EventFilter& f) { f.areas = {u"Plant.Line?"}; }, true},
      {"an area above", [](EventFilter& f) { f.areas = {u"plant"}; }, true},
      {"another area",
       [](EventFilter& f) {
         f.areas = {u"Plant.Line2", u"Other"};
       },
       false},
  };
  for (const FilterCase& c : filters) {
    EventFilter f;
    c.set(f);
    EXPECT_EQ(FilterPasses(f, n, areas), c.passes) << c.name;
  }
  // A source in the root area lies in no named area.
  EventFilter by_area;
  // Even a star needs an area name to match, so any area filter excludes sources that lie in the
  // root.
  by_area.areas = {u"*"};
  EXPECT_FALSE(FilterPasses(by_area, n, {}));
}

TEST_F(EventServerTest, SubscriptionFilterIsCheckedAndApplied) {
  auto subscription = Subscribe();
  const EventFilter before = subscription->filter();
  struct BadFilter {
    const char* name;
    std::function<void(EventFilter&)> set;
  };
  const std::vector<BadFilter> bad = {
      {"unknown event type bit", [](EventFilter& f) { f.event_types = 8; }},
      {"low above high", [](EventFilter& f) { f.low_severity = 600, f.high_severity = 500; }},
      {"severity 0", [](EventFilter& f) { f.low_severity = 0; }},
      {"severity 1001", [](EventFilter& f) { f.high_severity = 1001; }},
      {"unregistered category",
       [](EventFilter& f) {
         // One unregistered category refuses the whole list, although the other one is valid.
         f.categories = {kLimitCategory, 77};
       }},
  };
  for (const BadFilter& c : bad) {
    EventFilter f;
    c.set(f);
    EXPECT_EQ(subscription->SetFilter(f), E_INVALIDARG) << c.name;
    // A refused filter must leave the one in use as it was; it is not applied in part.
    EXPECT_EQ(subscription->filter().high_severity, before.high_severity) << c.name;
  }
  // Tank1 lies one level below Plant, so the filter on Plant only accepts it if the areas above a
  // source count as well.
  ASSERT_EQ(server.AddSource(u"Tank1", {u"Plant", u"Line1"}), S_OK);
  ASSERT_EQ(server.AddSource(u"Tank2", {u"Other"}), S_OK);
  EventFilter f;
  f.areas = {u"Plant"};
  f.categories = {kMessageCategory};
  ASSERT_EQ(subscription->SetFilter(f), S_OK);
  // The first event fails on its area and the second on its category, so the first batch to arrive
  // must hold the third.
  server.SimpleEvent(u"Tank2", 1, u"other area", kMessageCategory, 10);
  server.TrackingEvent(u"Tank1", 1, u"other category", kTrackingCategory, 10, u"");
  server.SimpleEvent(u"Tank1", 1, u"passes", kMessageCategory, 10);
  const auto batches = recorder.Wait(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].events[0].message, u"passes");
  // Inactive: nothing is queued.
  ASSERT_EQ(subscription->SetActive(false), S_OK);
  EXPECT_FALSE(subscription->active());
  server.SimpleEvent(u"Tank1", 1, u"while inactive", kMessageCategory, 10);
  ASSERT_EQ(subscription->SetActive(true), S_OK);
  // Sent from Tank1 instead of through Mark, whose source lies outside Plant and would be filtered
  // out.
  server.SimpleEvent(u"Tank1", 1, u"mark", kMessageCategory, 10);
  EXPECT_EQ(recorder.EventsBefore(u"mark").size(), 1u);
}

// --- Buffering ---

TEST_F(EventServerTest, BufferedNotificationsGoOutInBatchesOfTheMaximumSize) {
  std::shared_ptr<EventSubscription> subscription;
  std::uint32_t revised_ms = 0;
  std::uint32_t revised_max = 0;
  // With the timer out of play, batches can only come from the maximum size of 3. Seven events a
  // to g fill abc and def, and g stays waiting.
  ASSERT_EQ(server.CreateSubscription(true, kNeverMs, 3, recorder.Callback(), &subscription,
                                      &revised_ms, &revised_max),
            S_OK);
  EXPECT_EQ(revised_ms, kNeverMs);
  EXPECT_EQ(revised_max, 3u);
  for (int i = 0; i < 7; ++i) {
    server.SimpleEvent(u"S", 1, std::u16string(1, static_cast<char16_t>(u'a' + i)),
                       kMessageCategory, 10);
  }
  auto batches = recorder.Wait(2);
  ASSERT_EQ(batches.size(), 2u);
  // Switching to immediate delivery sends what waits at once.
  EXPECT_EQ(subscription->SetBufferTime(0, 0, &revised_ms, nullptr), S_OK);
  batches = recorder.Wait(3);
  ASSERT_EQ(batches.size(), 3u);
  std::u16string order;
  for (const EventBatch& b : batches) {
    for (const EventNotification& n : b.events) order += n.message;
    order += u"|";
  }
  // The bars mark the ends of batches, so one comparison checks both the order of the events and
  // where the batches were split.
  EXPECT_EQ(order, u"abc|def|g|");
  // A non-zero time below the minimum is raised to it, and the caller learns this from the success
  // code and the revised value.
  EXPECT_EQ(subscription->SetBufferTime(1, 0, &revised_ms, nullptr), OPC_S_INVALIDBUFFERTIME);
  EXPECT_EQ(revised_ms, kMinEventBufferTimeMs);
}

TEST_F(EventServerTest, BufferTimerSendsWhatWaits) {
  auto subscription = Subscribe(kMinEventBufferTimeMs, 0);
  server.SimpleEvent(u"S", 1, u"a", kMessageCategory, 10);
  Mark();  // no maximum size: only the timer sends these
  // Waits for the marker rather than for a given moment, so a late timer does not fail the test.
  const auto events = recorder.EventsBefore(u"mark");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, u"a");
}

// --- Refresh ---

TEST_F(EventServerTest, RefreshSendsTheRetainedConditionsThatPassTheFilter) {
  // The three conditions cover both reasons for being retained: A is active, B is inactive but
  // unacknowledged, and C is neither and must be missing from the refresh.
  auto active = MakeCondition(u"A");
  active->Activate(10);
  auto unacked = MakeCondition(u"B");
  unacked->SetAckRequired(true);
  unacked->Activate(10);
  unacked->ReturnToNormal(20);
  auto normal = MakeCondition(u"C");
  normal->Activate(10);
  normal->ReturnToNormal(20);
  // Made after the conditions were driven, so it receives nothing but the refresh. The maximum
  // size of 1 splits the two retained conditions into two batches, and only the second is marked
  // as the last.
  auto subscription = Subscribe(0, 1);
  ASSERT_EQ(subscription->Refresh(), S_OK);
  const auto batches = recorder.Wait(2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_TRUE(batches[0].refresh);
  EXPECT_FALSE(batches[0].last_refresh);
  EXPECT_TRUE(batches[1].last_refresh);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_EQ(batches[0].events[0].source, u"A");
  EXPECT_TRUE(batches[0].events[0].refresh);
  EXPECT_EQ(batches[0].events[0].new_state, kAllStates);
  EXPECT_EQ(batches[1].events[0].source, u"B");
  EXPECT_EQ(batches[1].events[0].new_state, kConditionEnabled);

  // Filtered out: the last batch comes, empty.
  recorder.Clear();
  EventFilter f;
  f.sources = {u"Z*"};
  ASSERT_EQ(subscription->SetFilter(f), S_OK);
  ASSERT_EQ(subscription->Refresh(), S_OK);
  const auto empty = recorder.Wait(1);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].last_refresh);
  EXPECT_TRUE(empty[0].events.empty());

  // An inactive subscription refuses a refresh, and with none running there is nothing to cancel
  // either.
  ASSERT_EQ(subscription->SetActive(false), S_OK);
  EXPECT_EQ(subscription->Refresh(), E_FAIL);
  EXPECT_EQ(subscription->CancelRefresh(), E_FAIL);
}

TEST_F(EventServerTest, RefreshIsBusyUntilItsLastBatchAndCanBeCancelled) {
  auto active = MakeCondition(u"A");
  active->Activate(10);
  std::shared_ptr<EventSubscription> subscription;
  // The gate holds the first delivery, so the refresh requested below cannot finish before the
  // test has seen it busy, changed the condition and cancelled.
  ASSERT_EQ(server.CreateSubscription(true, 0, 0, gate.Wrap(recorder.Callback()), &subscription,
                                      nullptr, nullptr),
            S_OK);
  server.SimpleEvent(u"S", 1, u"first", kMessageCategory, 10);
  gate.WaitEntered();
  ASSERT_EQ(subscription->Refresh(), S_OK);
  EXPECT_EQ(subscription->Refresh(), OPC_E_BUSY);
  active->ReturnToNormal(20);  // a change during the refresh comes in its own batch
  // Cancelling does not end the refresh silently: a last, empty batch still goes out so the client
  // knows it is over. Here it follows the batch with the change.
  EXPECT_EQ(subscription->CancelRefresh(), S_OK);
  gate.Open();
  const auto batches = recorder.Wait(3);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].events[0].message, u"first");
  EXPECT_FALSE(batches[1].refresh);
  EXPECT_EQ(batches[1].events[0].change_mask, kChangeActiveState);
  EXPECT_TRUE(batches[2].last_refresh);
  EXPECT_TRUE(batches[2].events.empty());  // cancelled before its events went out
  EXPECT_EQ(subscription->CancelRefresh(), E_FAIL);
  // The busy state ends with the last batch, so a new refresh is accepted once that has been
  // delivered.
  EXPECT_EQ(subscription->Refresh(), S_OK);  // no longer busy
}

// --- Removal ---

TEST_F(EventServerTest, RemovalFromItsOwnCallbackReturnsAndEndsDelivery) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  HResult removed = E_FAIL;
  std::shared_ptr<EventSubscription> subscription;
  ASSERT_EQ(server.CreateSubscription(
                true, 0, 0,
                [&](const EventBatch&) {
                  std::shared_ptr<EventSubscription> self;
                  {
                    // The callback stops here until the test has sent both events, as the test
                    // holds this lock while sending.
                    std::scoped_lock lock(mu);
                    self = subscription;
                  }
                  // Called without the lock, which is taken again only to publish the result. The
                  // server must recognise its own callback here; waiting for the running one would
                  // never end.
                  const HResult hr = server.RemoveSubscription(self);
                  std::scoped_lock lock(mu);
                  ++calls;
                  removed = hr;
                  cv.notify_all();
                },
                &subscription, nullptr, nullptr),
            S_OK);
  {
    std::scoped_lock lock(mu);
    // The second event may share the first one's batch, but once the removal has happened it must
    // not start a second call.
    server.SimpleEvent(u"S", 1, u"a", kMessageCategory, 10);
    server.SimpleEvent(u"S", 1, u"b", kMessageCategory, 10);
  }
  std::unique_lock lock(mu);
  cv.wait_for(lock, kHang, [&] { return calls > 0; });
  EXPECT_EQ(removed, S_OK);
  // The count is raised after the removal has returned, and no callback may start after that, so
  // it is final when read here.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.subscription_count(), 0u);
  // The test's pointer keeps the object alive after the removal, but it no longer works: a refresh
  // fails, and the server does not know it for a second removal.
  EXPECT_EQ(subscription->Refresh(), E_FAIL);
  EXPECT_EQ(server.RemoveSubscription(subscription), E_INVALIDARG);
}

TEST_F(EventServerTest, RemovalWaitsForARunningCallback) {
  std::atomic<bool> finished{false};
  std::shared_ptr<EventSubscription> subscription;
  ASSERT_EQ(
      server.CreateSubscription(true, 0, 0, gate.Wrap([&](const EventBatch&) { finished = true; }),
                                &subscription, nullptr, nullptr),
      S_OK);
  server.SimpleEvent(u"S", 1, u"a", kMessageCategory, 10);
  gate.WaitEntered();
  bool finished_at_return = false;
  // The removal needs a thread of its own, because it may block until the gate opens, and this
  // thread is the one to open it.
  std::thread remover([&] {
    EXPECT_EQ(server.RemoveSubscription(subscription), S_OK);
    // Read right after the removal returns. It must be true however the threads are scheduled,
    // because the callback has either finished already or was waited for. The plain bool is read
    // only after the join.
    finished_at_return = finished;
  });
  gate.Open();
  remover.join();
  EXPECT_TRUE(finished_at_return);
}

TEST_F(EventServerTest, ShutdownStopsEverything) {
  auto subscription = Subscribe();
  auto condition = MakeCondition(u"A");
  server.Shutdown();
  // The second call must do nothing, and the fixture's destructor shuts the server down once more.
  server.Shutdown();
  EXPECT_EQ(server.subscription_count(), 0u);
  EXPECT_EQ(subscription->SetActive(true), E_FAIL);
  EXPECT_EQ(condition->Activate(1), S_OK);  // kept by the product, it sends nothing more
  std::shared_ptr<EventCondition> other;
  EXPECT_EQ(server.FindOrCreateCondition(u"B", u"LIMIT_EXCEEDED", &other), E_FAIL);
  EXPECT_EQ(server.SimpleEvent(u"S", 1, u"a", kMessageCategory, 10), E_FAIL);
  std::shared_ptr<EventSubscription> late;
  EXPECT_EQ(server.CreateSubscription(true, 0, 0, recorder.Callback(), &late, nullptr, nullptr),
            E_FAIL);
}

// Three threads drive one condition each while a fourth creates, refreshes and removes
// subscriptions. A steady subscription must still receive each change once and, for each source,
// in order.
TEST_F(EventServerTest, ConcurrentConditionsKeepTheirOrderWhileSubscriptionsComeAndGo) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 200;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::u16string, std::vector<FileTime>> seen;  // guarded by mu
  std::size_t total = 0;                                 // guarded by mu
  std::shared_ptr<EventSubscription> counting;
  ASSERT_EQ(server.CreateSubscription(
                true, 0, 0,
                [&](const EventBatch& batch) {
                  std::scoped_lock lock(mu);
                  for (const EventNotification& n : batch.events) {
                    // Refresh events replay a current state, so counting them would upset both the
                    // totals and the order of the times.
                    if (n.refresh) continue;
                    seen[n.source].push_back(n.time);
                    ++total;
                  }
                  cv.notify_all();
                },
                &counting, nullptr, nullptr),
            S_OK);
  std::vector<std::shared_ptr<EventCondition>> conditions;
  for (int t = 0; t < kThreads; ++t) {
    conditions.push_back(MakeCondition(u"C" + std::u16string(1, static_cast<char16_t>(u'0' + t))));
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // Lives in this thread and outlives each subscription, since every round removes its own
    // before the next begins.
    Recorder sink;
    while (!done) {
      std::shared_ptr<EventSubscription> s;
      ASSERT_EQ(server.CreateSubscription(true, 0, 2, sink.Callback(), &s, nullptr, nullptr), S_OK);
      s->Refresh();
      // The result is ignored, as the previous refresh may still be running and give OPC_E_BUSY.
      counting->Refresh();
      ASSERT_EQ(server.RemoveSubscription(s), S_OK);
    }
  });
  std::vector<std::thread> drivers;
  for (int t = 0; t < kThreads; ++t) {
    drivers.emplace_back([&, t] {
      EventCondition& c = *conditions[static_cast<std::size_t>(t)];
      for (int i = 1; i <= kRounds; ++i) {
        const auto time = static_cast<FileTime>(i);
        c.BeginUpdate();
        // Odd rounds activate and even ones return to normal, and the CV differs each round. Every
        // commit therefore has a change and sends exactly one notification, 3 * 200 = 600 in all.
        if (i % 2 == 1) {
          c.ActivateSubCondition(u"HI", time);
        } else {
          c.ReturnToNormal(time);
        }
        c.SetTime(time);
        c.SetAttribute(kCv, Variant::R8(i));
        c.CommitUpdate();
      }
    });
  }
  // The drivers are joined before the flag is set, so subscriptions keep coming and going until
  // the last commit.
  for (std::thread& d : drivers) d.join();
  done = true;
  churn.join();
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kHang, [&] { return total >= kThreads * kRounds; });
  }
  // The callback uses this test's locals: no delivery may outlive them.
  ASSERT_EQ(server.RemoveSubscription(counting), S_OK);
  std::scoped_lock lock(mu);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [source, times] : seen) {
    // Exactly 200 times per source shows that none was lost or sent twice, and the sorted check
    // that they kept their order. Order between different sources is not checked, as their threads
    // are independent.
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kRounds));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  }
}

// --- Areas ---

TEST_F(EventServerTest, AreasAndSources) {
  // Creates both Plant and Line1 below it; the next call finds Plant and adds only Line2.
  ASSERT_EQ(server.AddSource(u"Tank1.Level", {u"Plant", u"Line1"}), S_OK);
  ASSERT_EQ(server.AddSource(u"Tank2.Level", {u"Plant", u"Line2"}), S_OK);
  ASSERT_EQ(server.AddSource(u"Pump", {u"Plant"}), S_OK);
  auto condition = MakeCondition(u"Loose");  // a condition's unknown source lies in the root
  EXPECT_EQ(server.AddSource(u"", {u"Plant"}), E_INVALIDARG);
  EXPECT_EQ(server.AddSource(u"X", {u"Plant", u""}), E_INVALIDARG);
  // The dot joins area names, so "A.B" as a single name could not be told from an area B inside A.
  EXPECT_EQ(server.AddSource(u"X", {u"A.B"}), E_INVALIDARG);

  std::vector<std::u16string> areas;
  std::vector<std::u16string> sources;
  ASSERT_EQ(server.BrowseAreas(u"", &areas, &sources), S_OK);
  // Only what lies directly in the root is listed, so Line1 and Line2 are absent. The refused
  // calls must have left neither an area A nor a source X.
  EXPECT_EQ(areas, (std::vector<std::u16string>{u"Plant"}));
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"Loose"}));
  ASSERT_EQ(server.BrowseAreas(u"plant", &areas, &sources), S_OK);
  EXPECT_EQ(areas, (std::vector<std::u16string>{u"Line1", u"Line2"}));
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"Pump"}));
  ASSERT_EQ(server.BrowseAreas(u"Plant.Line2", &areas, &sources), S_OK);
  EXPECT_TRUE(areas.empty());
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"Tank2.Level"}));
  EXPECT_EQ(server.BrowseAreas(u"Plant.Line3", &areas, &sources), E_INVALIDARG);

  std::u16string area;
  ASSERT_EQ(server.AreaOfSource(u"tank1.level", &area), S_OK);
  // The lookup ignores case, but the area comes back as it was first written.
  EXPECT_EQ(area, u"Plant.Line1");
  ASSERT_EQ(server.AreaOfSource(u"Loose", &area), S_OK);
  EXPECT_EQ(area, u"");
  EXPECT_EQ(server.AreaOfSource(u"Nothing", &area), E_INVALIDARG);
  // Placed again: moved.
  ASSERT_EQ(server.AddSource(u"Tank1.Level", {u"Plant", u"Line2"}), S_OK);
  // Line1 lost its only source in the move but remains an area, so browsing it succeeds with an
  // empty list.
  ASSERT_EQ(server.BrowseAreas(u"Plant.Line1", &areas, &sources), S_OK);
  EXPECT_TRUE(sources.empty());
  ASSERT_EQ(server.BrowseAreas(u"Plant.Line2", &areas, &sources), S_OK);
  // Listed by name: Tank1 came to Line2 after Tank2 but stands before it.
  EXPECT_EQ(sources, (std::vector<std::u16string>{u"Tank1.Level", u"Tank2.Level"}));
}

}  // namespace
}  // namespace t35
