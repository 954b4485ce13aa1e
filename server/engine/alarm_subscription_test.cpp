/*
 * Runs an AlarmSubscription against a Data Access test rig and checks both directions of its work:
 * the group it creates from an alarm definition, and the values that group hands back to the
 * registered conditions. The second test follows a full life: Start, AddCondition with initialized
 * conditions, AddPendingMembers to put their items into the group, updates, then Stop.
 * RecordingCondition objects stand at the far end, so a value counts as delivered when its
 * sub-condition shows up in the recorded calls.
 */
#include "server/engine/alarm_subscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/engine/alarm_test_support.h"
#include "toolkit/da_test_support.h"

namespace t35 {
namespace {

using testing::DaRig;
using testing::RecordingCondition;
using testing::TestLimitDefinition;

// Whether one of `calls` starts with `prefix`.
bool Told(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

TEST(AlarmSubscription, GroupTakesTheDefinitionsRateDeadbandAndID) {
  DaServerSettings settings;
  settings.min_update_rate = 1;
  DaRig rig(testing::RigSettings(), settings);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double period;
    double deadband;
    std::uint32_t rate;
    float group_deadband;
  };
  // Periods are in seconds and rates in whole milliseconds with the fraction dropped: 0.0015 s is
  // 1.5 ms and gives 1. A negative or NaN deadband becomes 0.
  const Case cases[] = {
      {0.5, 5, 500, 5.0f},
      {0.0015, 150, 1, 100.0f},  // a group refuses a deadband over 100
      {0.0004, -3, settings.default_update_rate, 0.0f},  // 0 ms asks for the default
      {2, nan, 2000, 0.0f},
  };
  // The IDs run from -2 to 1, so negative ones and zero are covered too.
  std::int32_t id = -2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    LimitAlarmDefinition d = TestLimitDefinition();
    d.id = id++;
    d.update_period = c.period;
    d.deadband = c.deadband;
    auto subscription =
        std::make_shared<AlarmSubscription>(std::make_shared<LimitAlarmDefinition>(d));
    ASSERT_TRUE(Succeeded(subscription->Start(*rig.server, u"%s %s")));
    // A second Start reports S_FALSE and adds no group; the count of 1 below confirms it.
    EXPECT_EQ(subscription->Start(*rig.server, u"%s %s"), S_FALSE);
    const auto group = subscription->group();
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->name().empty());
    EXPECT_TRUE(group->active());
    EXPECT_EQ(group->update_rate(), c.rate);
    EXPECT_EQ(group->percent_deadband(), c.group_deadband);
    // The handle is the ID reinterpreted as unsigned: -2 arrives as 4294967294.
    EXPECT_EQ(group->client_handle(), static_cast<std::uint32_t>(d.id));
    EXPECT_EQ(rig.server->group_count(), 1u);
  }
  EXPECT_EQ(rig.server->group_count(), 0u);  // a subscription that goes removes its group
}

TEST(AlarmSubscription, ValuesReachTheirMembersByClientHandleUntilStopped) {
  DaRig rig;
  LimitAlarmDefinition d = TestLimitDefinition();
  d.update_period = testing::kManualRate / 1000.0;  // updates only when the test asks
  auto subscription =
      std::make_shared<AlarmSubscription>(std::make_shared<LimitAlarmDefinition>(d));
  ASSERT_EQ(subscription->Start(*rig.server, u"%s %s"), S_OK);

  std::vector<std::shared_ptr<RecordingCondition>> events;
  for (const char16_t* id : {u"Dev.R8NoRange", u"Dev.I2", u"Dev.Nope"}) {
    auto condition = subscription->CreateCondition(nullptr, id, id);
    EXPECT_EQ(condition->item_id(), id);
    events.push_back(std::make_shared<RecordingCondition>());
    EventCategory category;
    ASSERT_EQ(condition->Initialize(events.back(), &category), S_OK);
    // Drops the calls made by Initialize, so the later checks see transitions alone.
    events.back()->Take();
    ASSERT_EQ(subscription->AddCondition(condition), S_OK);
  }
  EXPECT_EQ(subscription->AddPendingMembers(), S_FALSE);  // Dev.Nope is unknown
  EXPECT_EQ(subscription->AddPendingMembers(), S_OK);     // nothing pending any more
  const auto group = subscription->group();
  EXPECT_EQ(group->item_count(), 2u);

  // With the test limits, 85 lies between HI 80 and HI_HI 90, and 5 lies below LO_LO 10.
  rig.device.Set(u"Dev.R8NoRange", DataValue{Variant::R8(85), kQualityGood, 7});
  rig.device.Set(u"Dev.I2", DataValue{Variant::I2(5), kQualityGood, 7});
  group->Update();  // the callback runs on this thread
  EXPECT_TRUE(Told(events[0]->Take(), "ActivateSubCondition(HI,"));
  EXPECT_TRUE(Told(events[1]->Take(), "ActivateSubCondition(LO_LO,"));
  EXPECT_TRUE(events[2]->Take().empty());

  // A handle that is no member is ignored.
  DataChange stray;
  // 95 would reach HI_HI if the handle matched a member; the evaluated count staying at 2 shows
  // that it was dropped.
  stray.items.push_back(ItemState{99, DataValue{Variant::R8(95), kQualityGood, 8}, S_OK});
  subscription->OnDataChange(stray);
  EXPECT_EQ(subscription->values_evaluated(), 2u);

  // Stop removes the group but keeps the members, Dev.Nope included. Repeating it is harmless, and
  // adding pending members without a group fails.
  subscription->Stop();
  EXPECT_FALSE(subscription->started());
  EXPECT_EQ(rig.server->group_count(), 0u);
  EXPECT_EQ(subscription->member_count(), 3u);
  subscription->Stop();
  EXPECT_EQ(subscription->AddPendingMembers(), E_FAIL);
  for (const auto& e : events) EXPECT_TRUE(e->Take().empty());
}

}  // namespace
}  // namespace t35
