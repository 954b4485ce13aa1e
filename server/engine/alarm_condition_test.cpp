/*
 * Checks limit and digital alarm conditions by comparing the exact, ordered calls they make on a
 * recording event condition. A Rig builds one condition, gives it an item and a message format,
 * initialises it and sets those first calls aside; Feed then sends one value and returns just the
 * calls that value caused. A condition remembers its state and quality between values, so the
 * steps fed to one Rig depend on their order, and a new case starts with a new Rig. Failures are
 * scripted by method name on the recorder. The choice of limit state is also checked on its own
 * through StateOf, which needs no condition.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/alarm_test_support.h"
#include "server/engine/digital_alarm_condition.h"
#include "server/engine/limit_alarm_condition.h"

namespace t35 {
namespace {

using testing::RecordingCondition;
using testing::TestDigitalDefinition;
using testing::TestLimitDefinition;
using Calls = std::vector<std::string>;

// Appears as SetQuality(18) in the recorded calls, because the recorder prints the quality in
// hexadecimal; good quality reads C0 there.
constexpr std::uint16_t kBad = 0x18;

// A condition of either kind, initialised against a recording event condition; the item's alarm
// text is "Tank1" and the format "%s %s".
struct Rig {
  // The item and the format are set before Initialize because it already builds texts from both:
  // without an item, "Tank1 pump" would come out as " pump". The category takes its id from the
  // condition, so one Rig serves both kinds. Taking the calls at the end empties the recorder, so
  // the first Feed does not return the calls of the initialisation.
  explicit Rig(std::shared_ptr<AlarmCondition> made) : condition(std::move(made)) {
    auto item = std::make_shared<DataItemNode>();
    item->alarm_text = u"Tank1";
    condition->SetItem(item);
    condition->SetMessageFormat(u"%s %s");
    category.id = condition->category_id();
    category.event_type = kConditionEvent;
    init_result = condition->Initialize(events, &category);
    init_calls = events->Take();
  }
  // One value at time `t`; the calls it made.
  Calls Feed(const Variant& value, FileTime t, std::uint16_t quality = kQualityGood,
             HResult error = S_OK) {
    // The result goes into a member because the return value is needed for the calls; read it
    // before the next Feed overwrites it.
    last_result = condition->OnValue(value, quality, t, error);
    return events->Take();
  }

  std::shared_ptr<AlarmCondition> condition;
  // Shared with the condition, so a test can script a failure here between two values and the
  // condition meets it on its next call.
  std::shared_ptr<RecordingCondition> events = std::make_shared<RecordingCondition>();
  EventCategory category;
  HResult init_result = S_OK;
  HResult last_result = S_OK;
  Calls init_calls;
};

// The definition is copied into a new shared object, so a test edits its own copy first and then
// builds the Rig; an edit made afterwards would not reach the condition.
Rig LimitRig(const LimitAlarmDefinition& d = TestLimitDefinition()) {
  return Rig(std::make_shared<LimitAlarmCondition>(std::make_shared<LimitAlarmDefinition>(d)));
}
Rig DigitalRig(const DigitalAlarmDefinition& d = TestDigitalDefinition()) {
  return Rig(std::make_shared<DigitalAlarmCondition>(std::make_shared<DigitalAlarmDefinition>(d)));
}

// The calls of one limit transition at time t: `tell` is the activation or return to normal,
// the attributes CV, DEADBAND (5), LIMIT VALUE EXCEEDED, NEXT LIM, PREV LIM follow.
Calls LimitTransition(const std::string& ack, const std::string& tell, const std::string& t,
                      const std::string& cv, const std::string& exceeded,
                      const std::string& next, const std::string& prev) {
  // The whole list is compared, so the order counts as much as the content: the acknowledgement
  // flag comes before the activation, the time and attributes after it, all inside one update. The
  // deadband is fixed at 5, so a test that changes it in the definition cannot use this helper as
  // it stands.
  return {"BeginUpdate()",
          "SetAckRequired(" + ack + ")",
          tell,
          "SetTime(" + t + ")",
          "SetAttribute(EA000002," + cv + ")",
          "SetAttribute(EA000006,5)",
          "SetAttribute(EA000003," + exceeded + ")",
          "SetAttribute(EA000004," + next + ")",
          "SetAttribute(EA000005," + prev + ")",
          "CommitUpdate()"};
}

// An update that is opened and committed with nothing between. This differs from an empty Calls,
// which means that no update was opened at all.
const Calls kNothingTold = {"BeginUpdate()", "CommitUpdate()"};

// The texts come from the format "%s %s", filled with the item's alarm text and then the text of
// the definition, so "Tank1" and "very low" give "Tank1 very low". The sub-conditions follow the
// index order of LimitIndex, and the four calls for one are complete before the next is defined.
TEST(AlarmConditionInit, LimitDefinesItsFourSubConditionsInOrder) {
  Rig rig = LimitRig();
  EXPECT_EQ(rig.init_result, S_OK);
  const Calls expected = {
      "SetConditionMessage(0,true,Tank1 level)",
      "SetCategory(EC000100)",
      "DefineSubCondition(LO_LO,100)",
      "SetSubConditionDefinition(LO_LO,Default Definition Text)",
      "SetSubConditionDescription(LO_LO,Tank1 very low)",
      "SetSubConditionLimit(LO_LO,10)",
      "DefineSubCondition(LO,200)",
      "SetSubConditionDefinition(LO,Default Definition Text)",
      "SetSubConditionDescription(LO,Tank1 low)",
      "SetSubConditionLimit(LO,20)",
      "DefineSubCondition(HI,300)",
      "SetSubConditionDefinition(HI,Default Definition Text)",
      "SetSubConditionDescription(HI,Tank1 high)",
      "SetSubConditionLimit(HI,80)",
      "DefineSubCondition(HI_HI,400)",
      "SetSubConditionDefinition(HI_HI,Default Definition Text)",
      "SetSubConditionDescription(HI_HI,Tank1 very high)",
      "SetSubConditionLimit(HI_HI,90)",
  };
  EXPECT_EQ(rig.init_calls, expected);
}

TEST(AlarmConditionInit, OnlyEnabledLimitSubConditionsGiveTheirLimit) {
  LimitAlarmDefinition d = TestLimitDefinition();
  d.limits[1].enabled = false;  // LO
  d.limits[3].enabled = false;  // HI_HI
  Rig rig = LimitRig(d);
  EXPECT_EQ(rig.init_result, S_OK);
  Calls limits;
  Calls defined;
  for (const std::string& call : rig.init_calls) {
    // The calls are filtered by method name, so this test does not depend on the texts and
    // severities that the test above pins down.
    if (call.starts_with("SetSubConditionLimit(")) limits.push_back(call);
    if (call.starts_with("DefineSubCondition(")) defined.push_back(call);
  }
  // Every sub-condition is still defined; only the enabled ones carry a limit.
  EXPECT_EQ(defined.size(), 4u);
  EXPECT_EQ(limits, (Calls{"SetSubConditionLimit(LO_LO,10)", "SetSubConditionLimit(HI,80)"}));

  // Built by hand because the Rig's constructor already runs Initialize, and the failure has to be
  // scripted before that. The refused call is still recorded; as the last entry it proves that LO,
  // HI and HI_HI were not defined after LO_LO failed.
  auto events = std::make_shared<RecordingCondition>();
  events->Fail("SetSubConditionLimit", E_INVALIDARG);
  LimitAlarmCondition limit(std::make_shared<LimitAlarmDefinition>(TestLimitDefinition()));
  EventCategory category;
  EXPECT_EQ(limit.Initialize(events, &category), E_INVALIDARG);
  EXPECT_EQ(events->Take().back(), "SetSubConditionLimit(LO_LO,10)");
}

TEST(AlarmConditionInit, DigitalDefinesDefaultWithASeverityTheEventServerTakes) {
  DigitalAlarmDefinition d = TestDigitalDefinition();
  d.condition_message_flag = false;
  // The severity 0 reaches the event server as 1, which is the second argument of
  // DefineSubCondition below. A digital condition also makes no SetSubConditionDefinition or
  // SetSubConditionLimit call.
  d.alarm.severity = 0;  // an empty cell
  Rig rig = DigitalRig(d);
  EXPECT_EQ(rig.init_result, S_OK);
  const Calls expected = {
      "SetConditionMessage(0,false,Tank1 pump)",
      "SetCategory(EC000101)",
      "DefineSubCondition(Default,1)",
      "SetSubConditionDescription(Default,Tank1 tripped)",
  };
  EXPECT_EQ(rig.init_calls, expected);
}

TEST(AlarmConditionInit, FirstFailureEndsItAndAMissingCategoryFails) {
  auto events = std::make_shared<RecordingCondition>();
  // This fails one step earlier than a refused limit: LO_LO has been defined, but its description
  // and limit must not follow.
  events->Fail("SetSubConditionDefinition", E_INVALIDARG);
  LimitAlarmCondition limit(std::make_shared<LimitAlarmDefinition>(TestLimitDefinition()));
  EventCategory category;
  EXPECT_EQ(limit.Initialize(events, &category), E_INVALIDARG);
  EXPECT_EQ(events->Take().back(), "SetSubConditionDefinition(LO_LO,Default Definition Text)");

  // Shares the recorder with the limit condition above, whose calls the last Take removed. The
  // failure scripted there does not matter here, because initialising a digital condition makes no
  // such call.
  DigitalAlarmCondition digital(std::make_shared<DigitalAlarmDefinition>(TestDigitalDefinition()));
  digital.SetMessageFormat(u"%s %s");
  // The category is needed only after the condition message, so that one call has gone out by the
  // time the null category ends the initialisation with E_FAIL. A null event condition gives
  // E_INVALIDARG instead.
  EXPECT_EQ(digital.Initialize(events, nullptr), E_FAIL);
  EXPECT_EQ(events->Take(), Calls{"SetConditionMessage(0,false, pump)"});  // no item: no text
  EXPECT_EQ(digital.Initialize(nullptr, &category), E_INVALIDARG);
  // Not initialised: values are refused.
  LimitAlarmCondition bare(std::make_shared<LimitAlarmDefinition>(TestLimitDefinition()));
  // E_FAIL tells a condition that was not initialised from one that merely skips a value, which
  // answers S_FALSE.
  EXPECT_EQ(bare.OnValue(Variant::R8(1), kQualityGood, 1, S_OK), E_FAIL);
}

// Uses the limits 10, 20, 80 and 90. A low limit is reached at or below its value, a high one at
// or above it. On either side the outer limit wins over the inner one, and the low side wins over
// the high side: with LO moved to 85, the value 82 reaches both LO and HI (80), and the result is
// LO.
TEST(LimitState, FirstEnabledLimitReachedInTheOrderLowThenHigh) {
  // Comparisons of a NaN with a limit are false, so no limit is reached and the state is normal.
  // The infinities reach the outermost limit of their side.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using Edit = std::function<void(LimitAlarmDefinition&)>;
  const auto none = [](LimitAlarmDefinition&) {};
  const auto disable = [](LimitIndex i) {
    // The index is captured by value because the returned function is called long after `disable`
    // has returned.
    return [i](LimitAlarmDefinition& d) { d.limits[static_cast<std::size_t>(i)].enabled = false; };
  };
  struct Case {
    const char* what;
    Edit edit;
    double value;
    LimitState expected;
  };
  const Case cases[] = {
      {"at LO_LO", none, 10, LimitState::kLoLo},
      {"at LO", none, 20, LimitState::kLo},
      {"just above LO", none, 20.0001, LimitState::kNormal},
      {"between", none, 50, LimitState::kNormal},
      {"at HI", none, 80, LimitState::kHi},
      {"at HI_HI", none, 90, LimitState::kHiHi},
      {"NaN", none, nan, LimitState::kNormal},
      {"+inf", none, inf, LimitState::kHiHi},
      {"-inf", none, -inf, LimitState::kLoLo},
      {"HI equals HI_HI", [](LimitAlarmDefinition& d) { d.limits[2].limit = d.limits[3].limit; },
       90, LimitState::kHiHi},
      {"LO_LO equals LO", [](LimitAlarmDefinition& d) { d.limits[0].limit = d.limits[1].limit; },
       20, LimitState::kLoLo},
      {"below LO_LO, LO_LO disabled", disable(LimitIndex::kLoLo), 5, LimitState::kLo},
      {"above HI_HI, HI_HI disabled", disable(LimitIndex::kHiHi), 95, LimitState::kHi},
      {"at LO, LO disabled", disable(LimitIndex::kLo), 20, LimitState::kNormal},
      {"LO above HI: above HI, at or below LO",
       [](LimitAlarmDefinition& d) { d.limits[1].limit = 85; }, 82, LimitState::kLo},
      {"all disabled",
       [](LimitAlarmDefinition& d) {
         for (auto& sub : d.limits) sub.enabled = false;
       },
       1e300, LimitState::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh definition per case keeps one case's edit from leaking into the next.
    LimitAlarmDefinition d = TestLimitDefinition();
    c.edit(d);
    EXPECT_EQ(LimitAlarmCondition::StateOf(d, c.value), c.expected);
  }
}

// NEXT LIM is the limit further out and PREV LIM the one further in. The value 85 exceeds HI, so
// the limits told are 80, next 90 and no previous; 95 exceeds HI_HI, so they are 90, no next and
// previous 80. A disabled neighbour is told as empty, as if there were none. The first value is
// told even when it is normal, so a new condition does not count as already being in the normal
// state.
TEST(LimitCondition, TransitionsTellTheSubConditionAndItsNeighbours) {
  struct Step {
    double value;
    Calls calls;
  };
  struct Case {
    const char* what;
    std::function<void(LimitAlarmDefinition&)> edit;
    std::vector<Step> steps;
  };
  const auto none = [](LimitAlarmDefinition&) {};
  const Case cases[] = {
      {"first normal value returns to normal, the same again tells nothing",
       none,
       {{50, LimitTransition("false", "ReturnToNormal(1)", "1", "50", "empty", "empty", "empty")},
        {50, {}},
        {60, {}}}},
      {"HI then HI_HI: one activation each, repeats tell nothing",
       none,
       {{85, LimitTransition("false", "ActivateSubCondition(HI,1)", "1", "85", "80", "90", "empty")},
        {86, {}},
        {95, LimitTransition("true", "ActivateSubCondition(HI_HI,3)", "3", "95", "90", "empty",
                             "80")},
        {50, LimitTransition("false", "ReturnToNormal(4)", "4", "50", "empty", "empty", "empty")}}},
      {"LO then LO_LO",
       none,
       {{15, LimitTransition("false", "ActivateSubCondition(LO,1)", "1", "15", "20", "10", "empty")},
        {10, LimitTransition("true", "ActivateSubCondition(LO_LO,2)", "2", "10", "10", "empty",
                             "20")}}},
      {"HI_HI disabled: HI with no NEXT LIM",
       [](LimitAlarmDefinition& d) { d.limits[3].enabled = false; },
       {{95, LimitTransition("false", "ActivateSubCondition(HI,1)", "1", "95", "80", "empty",
                             "empty")}}},
      {"LO disabled: LO_LO with no PREV LIM",
       [](LimitAlarmDefinition& d) { d.limits[1].enabled = false; },
       {{5, LimitTransition("true", "ActivateSubCondition(LO_LO,1)", "1", "5", "10", "empty",
                            "empty")}}},
      {"HI disabled but HI_HI not: at HI normal",
       [](LimitAlarmDefinition& d) { d.limits[2].enabled = false; },
       {{85, LimitTransition("false", "ReturnToNormal(1)", "1", "85", "empty", "empty", "empty")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LimitAlarmDefinition d = TestLimitDefinition();
    c.edit(d);
    Rig rig = LimitRig(d);
    // The time goes up by one per step, including steps that tell nothing, so the expected time is
    // the step's position in its case: HI_HI is reached by the third value and activates at 3.
    FileTime t = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.value);
      EXPECT_EQ(rig.Feed(Variant::R8(step.value), ++t), step.calls);
      EXPECT_EQ(rig.last_result, S_OK);
    }
  }
}

TEST(LimitCondition, QualityIsToldApartFromTheState) {
  Rig rig = LimitRig();
  // Ten calls are one complete transition; its content is checked in the test above.
  EXPECT_EQ(rig.Feed(Variant::R8(85), 1).size(), 10u);  // HI
  const Calls bad = {"BeginUpdate()", "SetQuality(18)", "SetTime(2)", "CommitUpdate()"};
  // 95 would be HI_HI, but with bad quality the value is left out of the evaluation and just the
  // quality and its time are told. S_FALSE reports that nothing was evaluated.
  EXPECT_EQ(rig.Feed(Variant::R8(95), 2, kBad), bad);  // not evaluated
  EXPECT_EQ(rig.last_result, S_FALSE);
  EXPECT_EQ(rig.Feed(Variant::R8(95), 3, kBad), Calls{});
  // Good again in the same state: the quality only.
  const Calls good = {"BeginUpdate()", "SetQuality(C0)", "SetTime(4)", "CommitUpdate()"};
  // 85 makes no transition because the condition is still in HI: the two bad values in between did
  // not change the state.
  EXPECT_EQ(rig.Feed(Variant::R8(85), 4), good);
  // A failed item tells nothing, not even its quality.
  EXPECT_EQ(rig.Feed(Variant::R8(95), 5, kBad, E_FAIL), Calls{});
  // The failed value came with bad quality, yet the text fed next with good quality makes no
  // SetQuality call. So the quality of a failed item is not remembered either.
  EXPECT_EQ(rig.last_result, S_FALSE);
  // Values that do not convert to a double are not evaluated; text that does is.
  EXPECT_EQ(rig.Feed(Variant::Str(u"high"), 6), Calls{});
  EXPECT_EQ(rig.last_result, S_FALSE);
  // The transition starts from HI, which has held since time 1, and the quality is already good,
  // so the update holds no SetQuality.
  EXPECT_EQ(rig.Feed(Variant::Str(u"95"), 7),
            LimitTransition("true", "ActivateSubCondition(HI_HI,7)", "7", "95", "90", "empty",
                            "80"));
  // SetQuality alone, as OnValue's quality step.
  EXPECT_EQ(rig.condition->SetQuality(kBad, 8), S_OK);
  EXPECT_EQ(rig.events->Take(),
            (Calls{"BeginUpdate()", "SetQuality(18)", "SetTime(8)", "CommitUpdate()"}));
  // An unchanged quality opens no update, even at a later time, and still counts as success.
  EXPECT_EQ(rig.condition->SetQuality(kBad, 9), S_OK);
  EXPECT_EQ(rig.events->Take(), Calls{});
}

TEST(LimitCondition, FailingCallEndsTheStepButTheUpdateIsCommitted) {
  Rig rig = LimitRig();
  // The failure holds for each SetAttribute call until it is set back to S_OK. CV is the first
  // attribute, so the four after it are skipped, which leaves six calls: begin, acknowledgement
  // flag, activation, time, CV and commit.
  rig.events->Fail("SetAttribute", E_INVALIDARG);
  Calls calls = rig.Feed(Variant::R8(85), 1);
  EXPECT_EQ(rig.last_result, E_INVALIDARG);
  // Must stop the test on a mismatch, because the lines below index into the list.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4], "SetAttribute(EA000002,85)");
  EXPECT_EQ(calls[5], "CommitUpdate()");
  // The state was recorded: the same value again makes no transition.
  rig.events->Fail("SetAttribute", S_OK);
  // The attributes skipped by the failure are not made up for while the state stays the same.
  EXPECT_EQ(rig.Feed(Variant::R8(85), 2), Calls{});

  // A refused quality is told again with the next value; a failed commit is the result.
  rig.events->Fail("SetQuality", E_FAIL);
  // The refused SetQuality ends the step before SetTime, but the commit still follows, so no
  // update stays open.
  EXPECT_EQ(rig.Feed(Variant::R8(85), 3, kBad),
            (Calls{"BeginUpdate()", "SetQuality(18)", "CommitUpdate()"}));
  EXPECT_EQ(rig.last_result, E_FAIL);
  rig.events->Fail("SetQuality", S_OK);
  rig.events->Fail("CommitUpdate", E_OUTOFMEMORY);
  // The same bad quality is told again because the refused one was not remembered, unlike the
  // state above, which was recorded although its update failed. Here the calls before the commit
  // succeed, so the commit's own failure becomes the result.
  EXPECT_EQ(rig.Feed(Variant::R8(85), 4, kBad),
            (Calls{"BeginUpdate()", "SetQuality(18)", "SetTime(4)", "CommitUpdate()"}));
  EXPECT_EQ(rig.last_result, E_OUTOFMEMORY);
}

TEST(DigitalCondition, AlarmStateDecidesWhichValueActivates) {
  struct Step {
    Variant value;
    const char* tell;  // null: nothing told
  };
  struct Case {
    const char* what;
    bool alarm_state;
    bool enabled;
    std::vector<Step> steps;
  };
  // In the third case 5 and -1 both count as true, so the second of them is a repeat and tells
  // nothing, although the number and its type have changed.
  const Case cases[] = {
      {"alarm state true", true, true,
       {{Variant::Bool(true), "Activate"}, {Variant::Bool(true), nullptr},
        {Variant::Bool(false), "ReturnToNormal"}}},
      {"alarm state false", false, true,
       {{Variant::Bool(true), "ReturnToNormal"}, {Variant::Bool(false), "Activate"}}},
      {"numbers by their truth", true, true,
       {{Variant::I2(0), "ReturnToNormal"}, {Variant::I2(5), "Activate"},
        {Variant::R8(-1), nullptr}}},
      {"disabled: the alarm tells nothing, the return to normal does", true, false,
       {{Variant::Bool(true), ""}, {Variant::Bool(false), "ReturnToNormal"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DigitalAlarmDefinition d = TestDigitalDefinition();
    d.alarm.alarm_state = c.alarm_state;
    d.alarm.enabled = c.enabled;
    Rig rig = DigitalRig(d);
    FileTime t = 0;
    for (const Step& step : c.steps) {
      const std::string time = std::to_string(++t);
      const Calls calls = rig.Feed(step.value, t);
      if (step.tell == nullptr) {
        EXPECT_EQ(calls, Calls{}) << time;
        continue;
      }
      // A disabled alarm still opens and commits an update but leaves out the activation, the time
      // and the attributes. A repeated value, handled above, opens no update.
      if (std::string(step.tell).empty()) {
        EXPECT_EQ(calls, kNothingTold) << time;
        continue;
      }
      const bool activates = std::string(step.tell) == "Activate";
      // EA000008 holds the opposite of the alarm state, whichever way the transition goes.
      // EA000002 holds the value as a truth value: it equals the alarm state on activation and its
      // opposite on return to normal. With alarm state false, the value false activates and both
      // the flag and the alarm state agree on "false"; the number 5 is told as "true".
      const Calls expected = {
          "BeginUpdate()",
          activates ? "SetAckRequired(true)" : "SetAckRequired(false)",
          std::string(step.tell) + "(" + time + ")",
          std::string("SetAttribute(EA000008,") + (c.alarm_state ? "false" : "true") + ")",
          std::string("SetAttribute(EA000002,") +
              (activates == c.alarm_state ? "true" : "false") + ")",
          "CommitUpdate()"};
      EXPECT_EQ(calls, expected) << time;
    }
  }
}

}  // namespace
}  // namespace t35
