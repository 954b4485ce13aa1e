/*
 * Runs AlarmManager against an event server and the rig's DA server, over a small tree of items
 * and two alarm definitions loaded from in-memory text. The fixture builds the tree, registers the
 * event space and subscribes to events before a test calls Start; a test that needs more nodes
 * adds them first, because Start attaches what the tree holds at that moment. A written value
 * travels from the writer group to the item, from there through the alarm group to its condition,
 * and comes back as event notifications. The subscription callback collects these under mu_, and
 * the test waits for them on cv_.
 */
#include "server/engine/alarm_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_reader.h"
#include "server/config/address_nodes.h"
#include "server/config/testing/config_text.h"
#include "server/engine/event_space.h"
#include "toolkit/da_test_support.h"
#include "toolkit/event_server.h"

namespace t35 {
namespace {

// Only kTextPath is put into files_, while the load is asked for kConfigured. The two share
// directory and stem and differ in extension, so change them together.
constexpr char kTextPath[] = "/cfg/plant.txt";
constexpr char kConfigured[] = "/cfg/plant.mdb";

// Digital 3 (alarm state true, manual rate); limit 7 (LO_LO 10, LO 20, HI 80, HI_HI 90, every
// 0.5 s).
config_text::File Definitions() {
  config_text::File f;
  f.rows["DigitalAlarmDefinitions"] = {R"(3,0,"Pump",0,3600,1,"pump",1,1,"tripped",500,1)"};
  f.rows["LimitAlarmDefinitions"] = {
      R"(7,0,"Level",0,0.5,1,"level",5,1,10,"very low",100,1,1,20,"low",200,0,)"
      R"(1,80,"high",300,0,1,90,"very high",400,1)"};
  return f;
}

// A local item of the canonical type with its initial value, alarming as given.
std::shared_ptr<DataItemNode> Item(const char16_t* name, VarType type, Variant initial,
                                   bool alarming, std::int32_t digital, std::int32_t limit) {
  auto item = std::make_shared<DataItemNode>();
  item->set_name(name);
  item->access_rights = testing::kReadWrite;
  item->canonical_type = type;
  item->device_type = type;
  item->local = true;
  item->local_value = std::move(initial);
  item->alarming = alarming;
  // The name doubles as the alarm text, so the text of a message shows which item raised it.
  item->alarm_text = name;
  item->digital_alarm_id = digital;
  item->limit_alarm_id = limit;
  return item;
}

// The DA rig's server, with the branch Plant added:
//   Plant: Pump (digital 3 and limit 7), Flow (limit 7, not alarming), Other (limit 99: none
//   loaded), Tank: Level (limit 7)
// The sub-branch Tank comes first in browse order; its item is attached after Plant's own.
class AlarmManagerTest : public ::testing::Test {
 protected:
  AlarmManagerTest() {
    files_.Add(kTextPath, Definitions().Text());
    // The constructor uses EXPECT because ASSERT returns from the enclosing function, which a
    // constructor does not allow.
    EXPECT_EQ(component_.LoadEngineConfiguration(kConfigured, false), S_OK);
    auto plant = std::make_shared<Node>(NodeKind::kBranch);
    plant->set_name(u"Plant");
    rig_.space.AddChildBranch(*rig_.space.root(), plant);
    auto tank = std::make_shared<Node>(NodeKind::kBranch);
    tank->set_name(u"Tank");
    rig_.space.AddChildBranch(*plant, tank);
    rig_.space.AddChildLeaf(*tank, Item(u"Level", VT_R8, Variant::R8(50), true, 0, 7));
    rig_.space.AddChildLeaf(*plant, Item(u"Pump", VT_BOOL, Variant::Bool(false), true, 3, 7));
    // Flow names both loaded definitions, so its switch being off is the one thing that keeps it
    // from becoming a source.
    rig_.space.AddChildLeaf(*plant, Item(u"Flow", VT_R8, Variant::R8(50), false, 3, 7));
    rig_.space.AddChildLeaf(*plant, Item(u"Other", VT_R8, Variant::R8(50), true, 0, 99));
    EXPECT_EQ(RegisterEventSpace(events_), S_OK);
    // Subscribing here, before a test can call Start, means that no activation is missed.
    events_.CreateSubscription(
        true, 0, 0,
        [this](const EventBatch& batch) {
          std::scoped_lock lock(mu_);
          for (const EventNotification& n : batch.events) notifications_.push_back(n);
          cv_.notify_all();
        },
        &subscription_, nullptr, nullptr);
  }
  // The manager goes first, since its conditions report to events_. The event server is then shut
  // down while mu_, cv_ and notifications_ still exist: they are declared after events_, so they
  // are destroyed before it, and the callback uses them.
  ~AlarmManagerTest() override {
    manager_.Stop();
    events_.Shutdown();
  }

  // Waits (a bound only against a hang) for an activation of `source`'s LIMIT_EXCEEDED and
  // returns the sub-conditions activated so far, in order.
  std::vector<std::u16string> WaitActivations(const std::u16string& source, std::size_t count) {
    std::vector<std::u16string> activated;
    std::unique_lock lock(mu_);
    // The condition is checked before the first wait, so notifications that came earlier count
    // too. On a timeout the partial list is returned, and the caller's comparison shows what is
    // missing.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      // Each wake-up scans all notifications from the start, so without this an activation would
      // be listed again every time.
      activated.clear();
      for (const EventNotification& n : notifications_) {
        if (n.source == source && n.condition == kLimitConditionName &&
            (n.change_mask & kChangeSubCondition) != 0 && (n.new_state & kConditionActive) != 0) {
          activated.push_back(n.sub_condition);
        }
      }
      return activated.size() >= count;
    });
    return activated;
  }

  // The write goes through writer_, a client separate from the alarm group. A failed ASSERT leaves
  // this helper only; the calling test goes on.
  void Write(const std::u16string& item_id, const Variant& value) {
    const auto handles = testing::AddItems(*writer_, {item_id});
    std::vector<WriteResult> results;
    ASSERT_EQ(writer_->Write(handles, std::vector<Variant>{value}, &results), S_OK);
  }

  // Declaration order matters: component_ takes files_, events_ takes parts of rig_, and writer_
  // is made by rig_, so each is built after what it needs and destroyed before it.
  FakeFileOpener files_;
  SnpDAComponent component_{nullptr, TraceLoadReporter(), files_};
  testing::DaRig rig_;
  EventServer events_{rig_.pool, rig_.timers, rig_.clock, u"%s: %s"};
  std::shared_ptr<EventSubscription> subscription_;
  AlarmManager manager_;
  std::shared_ptr<Group> writer_ = rig_.AddGroup();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EventNotification> notifications_;  // guarded by mu_
};

TEST_F(AlarmManagerTest, AttachesAlarmingItemsPerBranchItemsFirst) {
  // Start gives S_OK although Other names definition 99: an ID with no loaded definition is
  // skipped and is no failure.
  ASSERT_EQ(manager_.Start(component_, events_, *rig_.server, rig_.space), S_OK);
  EXPECT_EQ(manager_.Start(component_, events_, *rig_.server, rig_.space), S_FALSE);

  std::vector<std::pair<std::u16string, std::u16string>> made;
  for (const ConditionState& c : events_.Conditions(false)) made.emplace_back(c.source, c.condition);
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"Plant.Pump", kDigitalConditionName},
      {u"Plant.Pump", kLimitConditionName},
      {u"Plant.Tank.Level", kLimitConditionName},
  };
  EXPECT_EQ(made, expected);  // Flow is not alarming, Other's definition is not loaded

  std::u16string area;
  EXPECT_EQ(events_.AreaOfSource(u"Plant.Tank.Level", &area), S_OK);
  EXPECT_EQ(area, u"Plant.Tank");
  ConditionState level;
  ASSERT_EQ(events_.QueryCondition(u"Plant.Tank.Level", kLimitConditionName, &level), S_OK);
  EXPECT_EQ(level.category, kLimitCategoryId);
  // The names follow rising limits: 10, 20, 80, 90.
  EXPECT_EQ(level.sub_conditions,
            (std::vector<std::u16string>{u"LO_LO", u"LO", u"HI", u"HI_HI"}));

  const auto limit = manager_.LimitSubscription(7);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->group()->update_rate(), 500u);  // 0.5 s
  // Pump and Level share the limit group, which makes 2. Pump is also the single item of the
  // digital group.
  EXPECT_EQ(limit->group()->item_count(), 2u);
  EXPECT_EQ(manager_.DigitalSubscription(3)->group()->item_count(), 1u);

  // `limit` still holds its subscription here, so its group must be removed by Stop itself and not
  // by the subscription's destructor.
  manager_.Stop();
  EXPECT_EQ(rig_.server->group_count(), 1u);  // the test's own
  EXPECT_EQ(manager_.LimitSubscription(7), nullptr);
}

TEST_F(AlarmManagerTest, ItemOfABoundClassIsASourcePerPath) {
  auto pump_class = std::make_shared<Node>(NodeKind::kBranch);
  // The class root is not added under the tree's root. Its one Speed node is reached through the
  // branches bound to it, and its item IDs carry their names, not the class's.
  ASSERT_EQ(rig_.space.RegisterClassRoot(u"PumpClass", 1, pump_class), S_OK);
  rig_.space.AddChildLeaf(*pump_class, Item(u"Speed", VT_R8, Variant::R8(50), true, 0, 7));
  auto line = std::make_shared<Node>(NodeKind::kBranch);
  line->set_name(u"Line2");
  rig_.space.AddChildBranch(*rig_.space.root(), line);
  ASSERT_EQ(rig_.space.BindToClassRoot(*line, u"PumpClass", 1), S_OK);
  ItemPath tank;
  ASSERT_EQ(rig_.space.Resolve(u"Plant.Tank", &tank), S_OK);
  ASSERT_EQ(rig_.space.BindToClassRoot(*tank.back(), u"PumpClass", 1), S_OK);

  ASSERT_EQ(manager_.Start(component_, events_, *rig_.server, rig_.space), S_OK);
  std::vector<std::u16string> limit_sources;
  for (const ConditionState& c : events_.Conditions(false)) {
    if (c.condition == kLimitConditionName) limit_sources.push_back(c.source);
  }
  // The order is that of attaching, not of names: Line2 sorts before Plant but was added to the
  // root later. In Tank its own Level precedes the bound Speed.
  EXPECT_EQ(limit_sources, (std::vector<std::u16string>{u"Plant.Pump", u"Plant.Tank.Level",
                                                        u"Plant.Tank.Speed", u"Line2.Speed"}));
  std::u16string area;
  EXPECT_EQ(events_.AreaOfSource(u"Line2.Speed", &area), S_OK);
  EXPECT_EQ(area, u"Line2");
  // Pump, Level and Speed twice: the shared node is a separate group item for each path.
  EXPECT_EQ(manager_.LimitSubscription(7)->group()->item_count(), 4u);
}

TEST_F(AlarmManagerTest, CrossingHiThenHiHiActivatesEachInOrder) {
  ASSERT_EQ(manager_.Start(component_, events_, *rig_.server, rig_.space), S_OK);
  // The group's own timer delivers the values (every 500 ms).
  Write(u"Plant.Tank.Level", Variant::R8(85));
  // Waiting for HI before the next write is essential. The group delivers at its update rate, so
  // if 95 replaced 85 within one period, HI might never be seen.
  EXPECT_EQ(WaitActivations(u"Plant.Tank.Level", 1), std::vector<std::u16string>{u"HI"});
  Write(u"Plant.Tank.Level", Variant::R8(95));
  // Notifications are kept for the whole test, so the count is a total: 2 covers the earlier HI
  // and the new HI_HI.
  EXPECT_EQ(WaitActivations(u"Plant.Tank.Level", 2),
            (std::vector<std::u16string>{u"HI", u"HI_HI"}));

  ConditionState level;
  ASSERT_EQ(events_.QueryCondition(u"Plant.Tank.Level", kLimitConditionName, &level), S_OK);
  EXPECT_EQ(level.sub_condition, u"HI_HI");
  EXPECT_EQ(level.message, u"Level: level");
  EXPECT_TRUE(level.ack_required);
  // Traced for 85 and then 95: the current value is 95, the limit now exceeded is 90 (HI_HI), the
  // one before it 80 (HI), and 5 is the definition's deadband. The comparison also fixes the order
  // of the pairs.
  const std::vector<std::pair<std::uint32_t, Variant>> attributes = {
      {kCvAttributeId, Variant::R8(95)},
      {kLimitValueExceededAttributeId, Variant::R8(90)},
      {kPrevLimAttributeId, Variant::R8(80)},
      {kDeadbandAttributeId, Variant::R8(5)},
  };
  EXPECT_EQ(level.attributes, attributes);
}

}  // namespace
}  // namespace t35
