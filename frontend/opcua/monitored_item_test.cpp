/*
 * Checks the notification queue and the data-change filter without a server or subscription. Queue
 * tests push numbered values and drain them, so the surviving numbers show which were dropped and
 * the flags show where the loss was marked. Filter tests decode encoded filters, then feed changes
 * to TakeEngineChange, whose answer depends on what the same item reported before.
 */
#include "frontend/opcua/monitored_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace t35::ua {
namespace {

DataValue Number(std::int64_t n) {
  DataValue v;
  v.value.type = BuiltinType::kInt32;
  v.value.elements.emplace_back(n);
  v.has_value = true;
  return v;
}

// Empties the queue, so it can be used once per filling. Only the overflow bit is examined; other
// status bits do not affect the result.
std::vector<std::int64_t> Drain(NotificationQueue& q, std::vector<bool>* overflow = nullptr) {
  std::vector<std::int64_t> out;
  while (!q.empty()) {
    const DataValue v = q.Pop();
    out.push_back(std::get<std::int64_t>(v.value.elements.at(0)));
    if (overflow != nullptr) overflow->push_back((v.status & kOverflowBit) != 0);
  }
  return out;
}

TEST(NotificationQueue, DiscardPolicies) {
  NotificationQueue oldest;
  oldest.Configure(3, true);
  for (int i = 1; i <= 5; ++i) oldest.Push(Number(i));
  std::vector<bool> overflow;
  // 4 pushes out 1 and flags 2, then 5 pushes out 2 and flags 3. The flag on 2 leaves with it, so
  // only 3 carries one.
  EXPECT_EQ(Drain(oldest, &overflow), (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(overflow, (std::vector<bool>{true, false, false}));

  NotificationQueue newest;
  newest.Configure(3, false);
  for (int i = 1; i <= 5; ++i) newest.Push(Number(i));
  overflow.clear();
  // 4 replaces 3 and 5 replaces 4, so the last place holds the latest value and carries the flag.
  EXPECT_EQ(Drain(newest, &overflow), (std::vector<std::int64_t>{1, 2, 5}));
  EXPECT_EQ(overflow, (std::vector<bool>{false, false, true}));

  // A queue of one keeps the latest value and flags nothing.
  NotificationQueue one;
  // Runs without Configure, so it also covers the default capacity of one.
  for (int i = 1; i <= 3; ++i) one.Push(Number(i));
  overflow.clear();
  EXPECT_EQ(Drain(one, &overflow), std::vector<std::int64_t>{3});
  EXPECT_EQ(overflow, std::vector<bool>{false});

  // The ring wraps, and shrinking keeps what the policy keeps.
  NotificationQueue ring;
  // After six pushes the ring holds 3 to 6 with its head at slot 2. Pop takes 3, and 7 goes into
  // slot (3 + 3) % 4 = 2. The order 4, 5, 6, 7 now starts at slot 3 and wraps, so shrinking to two
  // must read through the wrap to find 6 and 7.
  ring.Configure(4, true);
  for (int i = 1; i <= 6; ++i) ring.Push(Number(i));
  ring.Pop();
  ring.Push(Number(7));
  ring.Configure(2, true);
  EXPECT_EQ(Drain(ring), (std::vector<std::int64_t>{6, 7}));
}

TEST(ItemFilter, DecodesAndChecksDataChangeFilters) {
  struct Case {
    DataChangeFilter filter;
    StatusCode want;
  };
  // The rows sit on the limits: 100 percent passes and 100.5 does not, and 3 is one past the last
  // trigger and the last deadband type.
  const Case cases[] = {
      {{kDataChangeTriggerStatus, kDeadbandTypeNone, 0}, kGood},
      {{kDataChangeTriggerStatusValueTimestamp, kDeadbandTypeAbsolute, 0.5}, kGood},
      {{kDataChangeTriggerStatusValue, kDeadbandTypePercent, 100}, kGood},
      {{3, kDeadbandTypeNone, 0}, kBadMonitoredItemFilterInvalid},
      {{kDataChangeTriggerStatusValue, 3, 0}, kBadDeadbandFilterInvalid},
      {{kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, -1}, kBadDeadbandFilterInvalid},
      {{kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, std::nan("")},
       kBadDeadbandFilterInvalid},
      {{kDataChangeTriggerStatusValue, kDeadbandTypePercent, 100.5}, kBadDeadbandFilterInvalid},
  };
  for (const Case& c : cases) {
    ItemFilter out;
    EXPECT_EQ(DecodeItemFilter(ToExtensionObject(c.filter), &out), c.want)
        << c.filter.trigger << " " << c.filter.deadband_type << " " << c.filter.deadband_value;
    if (c.want == kGood) {
      EXPECT_EQ(out.trigger, c.filter.trigger);
      EXPECT_EQ(out.deadband_type, c.filter.deadband_type);
    }
  }
  ItemFilter out;
  EXPECT_EQ(DecodeItemFilter(ExtensionObject{}, &out), kGood);
  EXPECT_EQ(out.trigger, kDataChangeTriggerStatusValue);
  ExtensionObject truncated = ToExtensionObject(DataChangeFilter{});
  // The type ID stays intact and only the body is cut, so the filter is recognised but cannot be
  // decoded. That must give Invalid, not Unsupported.
  truncated.body.resize(3);
  EXPECT_EQ(DecodeItemFilter(truncated, &out), kBadMonitoredItemFilterInvalid);
}

TEST(ItemFilter, TriggersAndTheAbsoluteDeadband) {
  const auto state = [](double v, std::uint16_t quality, FileTime ts) {
    return ItemState{0, t35::DataValue{t35::Variant::R8(v), quality, ts}, S_OK};
  };
  struct Case {
    std::uint32_t trigger;
    std::uint32_t deadband_type;
    ItemState next;
    bool reported;
  };
  // Each starts from a report of 10.0, good, at time 100; the deadband is 1.0.
  const Case cases[] = {
      {kDataChangeTriggerStatus, kDeadbandTypeNone, state(20, kQualityGood, 200), false},
      {kDataChangeTriggerStatus, kDeadbandTypeNone, state(10, kQualityCommFailure, 100), true},
      {kDataChangeTriggerStatusValue, kDeadbandTypeNone, state(10, kQualityGood, 200), false},
      {kDataChangeTriggerStatusValue, kDeadbandTypeNone, state(10.5, kQualityGood, 100), true},
      {kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, state(10.9, kQualityGood, 200), false},
      {kDataChangeTriggerStatusValue, kDeadbandTypeAbsolute, state(8.9, kQualityGood, 200), true},
      {kDataChangeTriggerStatusValueTimestamp, kDeadbandTypeNone, state(10, kQualityGood, 200),
       true},
      {kDataChangeTriggerStatusValueTimestamp, kDeadbandTypeAbsolute,
       state(10.5, kQualityGood, 100), false},
  };
  // The absolute deadband holds back 10.9, a move of 0.9, and passes 8.9, a move of 1.1. In the
  // last row 10.5 is inside the band and the timestamp is unchanged, so even the timestamp trigger
  // stays silent.
  for (const Case& c : cases) {
    // A fresh item per row keeps one row's report from becoming the next row's baseline.
    MonitoredItem item;
    item.filter = ItemFilter{c.trigger, c.deadband_type, 1.0};
    ASSERT_TRUE(TakeEngineChange(item, state(10, kQualityGood, 100)));  // the first always
    EXPECT_EQ(TakeEngineChange(item, c.next), c.reported)
        << c.trigger << " " << c.deadband_type << " " << c.next.data.value.r8();
  }
}

// A percent deadband of an item whose range spans 200: 10 % lets through only moves of more
// than 20 from the last value reported, element by element for arrays, whatever the timestamp.
TEST(ItemFilter, PercentDeadbandOfTheEngineeringRange) {
  const auto r8s = [](std::vector<double> values) {
    SafeArray array;
    array.element_type = VT_R8;
    for (double v : values) array.elements.push_back(t35::Variant::R8(v));
    return t35::Variant::Array(std::move(array));
  };
  struct Step {
    t35::Variant value;
    std::uint16_t quality;
    bool reported;
  };
  // In the array sequence, {119, 69} is 19 away from {100, 50} in both elements and is held back.
  // {100, 71} then passes because 71 is 21 above the reported 50; had {119, 69} been stored, the
  // moves would be only 19 and 2. This proves that rejected values do not become the baseline. The
  // scalar sequence ends with 30, only 10.1 from 19.9 and with the quality unchanged, so it is
  // held back.
  const std::vector<std::vector<Step>> sequences = {
      {{t35::Variant::R8(40), kQualityGood, true},  // the first always
       {t35::Variant::R8(40.03), kQualityGood, false},
       {t35::Variant::R8(59), kQualityGood, false},
       {t35::Variant::R8(19.9), kQualityGood, true},  // 20.1 below 40, the last reported
       {t35::Variant::R8(19.9), kQualityCommFailure, true},
       {t35::Variant::R8(30), kQualityCommFailure, false}},
      {{r8s({100, 50}), kQualityGood, true},
       {r8s({110, 50}), kQualityGood, false},
       {r8s({119, 69}), kQualityGood, false},
       {r8s({100, 71}), kQualityGood, true},
       {r8s({100, 71, 0}), kQualityGood, true}},  // another length
  };
  for (const auto& sequence : sequences) {
    // One item lives through a whole sequence, since each step is judged against the last reported
    // one.
    MonitoredItem item;
    item.filter = ItemFilter{kDataChangeTriggerStatusValue, kDeadbandTypePercent, 10};
    item.eu_span = 200;
    FileTime ts = 100;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const Step& step = sequence[i];
      // The timestamp rises by 10 at every step, so a step expected to be silent also shows that
      // this trigger ignores timestamps.
      const ItemState state{0, t35::DataValue{step.value, step.quality, ts += 10}, S_OK};
      EXPECT_EQ(TakeEngineChange(item, state), step.reported) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace t35::ua
