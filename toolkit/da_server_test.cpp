/*
 * Runs the server over the rig's fake device and checks group names and lifetime, item properties
 * and browsing. Values put into the device reach a tag's cache through a device read or a group
 * update, and come back as properties or data changes. Only the timer test relies on a group's
 * timer; elsewhere reads and updates are started by hand.
 */
#include "toolkit/da_server.h"

#include <gtest/gtest.h>

#include <future>

#include "toolkit/da_test_support.h"

namespace t35 {
namespace {

using testing::AddItems;
using testing::DaRig;

TEST(DaServerGroups, NamesAreUniqueAndRemovedGroupsRefuseWork) {
  DaRig rig;
  std::shared_ptr<Group> a;
  std::shared_ptr<Group> b;
  std::shared_ptr<Group> unnamed;
  ASSERT_EQ(rig.server->AddGroup(GroupSpec{u"Line"}, {}, &a, nullptr), S_OK);
  EXPECT_EQ(rig.server->AddGroup(GroupSpec{u"Line"}, {}, &b, nullptr), OPC_E_DUPLICATENAME);
  ASSERT_EQ(rig.server->AddGroup(GroupSpec{u"line"}, {}, &b, nullptr), S_OK);
  ASSERT_EQ(rig.server->AddGroup(GroupSpec{}, {}, &unnamed, nullptr), S_OK);
  EXPECT_FALSE(unnamed->name().empty());
  // A deadband of 101 lies outside 0..100, so nothing is added. The count of 3 below is made up of
  // Line, line and the unnamed group.
  EXPECT_EQ(rig.server->AddGroup(GroupSpec{u"x", true, 0, 101.0f}, {}, &b, nullptr), E_INVALIDARG);
  EXPECT_EQ(rig.server->group_count(), 3u);

  const auto h = AddItems(*a, {u"Dev.I2"});
  ASSERT_EQ(rig.server->RemoveGroup(a), S_OK);
  EXPECT_EQ(rig.server->RemoveGroup(a), E_INVALIDARG);
  std::vector<ItemState> states;
  std::vector<ItemResult> results;
  // The test's own pointer keeps the removed group alive, so late calls still reach it and are
  // refused with E_FAIL.
  EXPECT_EQ(a->Read(DataSource::kCache, h, &states), E_FAIL);
  EXPECT_EQ(a->AddItems(std::vector<ItemDef>{{u"Dev.I2"}}, &results), E_FAIL);
  EXPECT_EQ(a->SetActive(true), E_FAIL);
  EXPECT_EQ(rig.server->item_count(), 0u);

  rig.server->Shutdown();
  EXPECT_EQ(rig.server->group_count(), 0u);
  EXPECT_EQ(rig.server->AddGroup(GroupSpec{u"late"}, {}, &b, nullptr), E_FAIL);
  EXPECT_EQ(unnamed->SetActive(false), E_FAIL);
}

TEST(DaServerGroups, TimerDrivesTheUpdateOnThePool) {
  DaRig rig;
  // Set before the group exists, so the first update already finds 8.
  rig.device.Set(u"Dev.I2", DataValue{Variant::I2(8), kQualityGood, 0});
  auto group = rig.AddGroup(GroupSpec{u"fast", true, 5});
  AddItems(*group, {u"Dev.I2"});
  const auto changes = rig.WaitChanges(1);
  // Guards the index below: WaitChanges returns an empty list when nothing arrives within its 30
  // seconds.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes[0].items.at(0).data.value, Variant::I2(8));
}

TEST(DaServerGroups, CallbackMayRemoveItsOwnGroup) {
  DaRig rig;
  std::promise<HResult> removed;
  std::shared_ptr<Group> group;
  // The callback captures group by reference, and AddGroup fills it. That is in time, because the
  // first update is started by hand further down.
  ASSERT_EQ(rig.server->AddGroup(
                GroupSpec{u"g", true, testing::kManualRate},
                [&](const DataChange&) { removed.set_value(rig.server->RemoveGroup(group)); },
                &group, nullptr),
            S_OK);
  AddItems(*group, {u"Dev.I2"});
  group->Update();
  EXPECT_EQ(removed.get_future().get(), S_OK);
  EXPECT_EQ(rig.server->item_count(), 0u);
  // A second callback would call set_value on a promise that is already satisfied, which throws.
  group->Update();  // no second call on a removed group
}

TEST(DaServerProperties, PropertiesOneToSix) {
  DaRig rig;
  rig.device.Set(u"Dev.RO", DataValue{Variant::I2(-4), kQualityGood, 0});
  auto group = rig.AddGroup();
  const auto h = AddItems(*group, {u"Dev.RO"});
  std::vector<ItemState> states;
  // Brings -4 into the cache; GetItemProperties reaches no device, so it could not return the
  // value without this read.
  group->Read(DataSource::kDevice, h, &states);

  // IDs 8 and 0 are not served, so two of the eight results fail and the call as a whole gives
  // S_FALSE.
  const std::vector<std::uint32_t> ids = {1, 2, 3, 4, 5, 6, 8, 0};
  std::vector<DataValue> values;
  std::vector<HResult> results;
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.RO", ids, &values, &results), S_FALSE);
  EXPECT_EQ(results, (std::vector<HResult>{S_OK, S_OK, S_OK, S_OK, S_OK, S_OK, OPC_E_INVALID_PID,
                                           OPC_E_INVALID_PID}));
  EXPECT_EQ(values[0].value, Variant::I2(VT_I2));
  EXPECT_EQ(values[1].value, Variant::I2(-4));  // from the cache
  EXPECT_EQ(values[2].value, Variant::I2(kQualityGood));
  // Holds because the test does not move the rig's clock between the device read and this check.
  EXPECT_EQ(values[3].value, Variant::Date(FileTimeToOleDate(rig.clock.Now())));
  EXPECT_EQ(values[4].value, Variant::I4(kAccessReadable));
  EXPECT_EQ(values[5].value.vt(), VT_R4);
}

// The engineering range a client needs for a percent deadband: served for a converted item
// (with or without a tag in the scanner), refused for one without conversion.
TEST(DaServerProperties, EngineeringRangeOfConvertedItemsOnly) {
  DaRig rig;
  const std::vector<std::uint32_t> ids = {kPropertyEuType, kPropertyHighEu, kPropertyLowEu};
  std::vector<DataValue> values;
  std::vector<HResult> results;
  // No tag is registered yet, so the range comes from the definition bound to a temporary tag,
  // with good quality although nothing was read.
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.R8", ids, &values, &results), S_OK);
  EXPECT_EQ(values[0].value, Variant::I4(kEuTypeAnalog));
  EXPECT_EQ(values[1].value, Variant::R8(200));
  EXPECT_EQ(values[2].value, Variant::R8(0));
  EXPECT_EQ(values[1].quality, kQualityGood);

  auto group = rig.AddGroup();
  AddItems(*group, {u"Dev.R8", u"Dev.R8NoRange"});  // tags held by the scanner now
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.R8", ids, &values, &results), S_OK);
  EXPECT_EQ(values[1].value, Variant::R8(200));

  // The EU type still succeeds without a conversion; the two range properties fail and turn the
  // result into S_FALSE.
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.R8NoRange", ids, &values, &results), S_FALSE);
  EXPECT_EQ(results, (std::vector<HResult>{S_OK, OPC_E_INVALID_PID, OPC_E_INVALID_PID}));
  EXPECT_EQ(values[0].value, Variant::I4(kEuTypeNone));
}

TEST(DaServerProperties, ItemWithoutTagOrUnknownItem) {
  DaRig rig;
  const std::vector<std::uint32_t> ids = {1, 3};
  std::vector<DataValue> values;
  std::vector<HResult> results;
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.R8", ids, &values, &results), S_OK);
  EXPECT_EQ(values[0].value, Variant::I2(VT_R8));
  EXPECT_EQ(values[1].value, Variant::I2(kQualityBad));  // nothing read yet
  EXPECT_EQ(rig.scanner.tag_count(), 0u);                // the call's tag is not kept

  // The item's error is returned and also repeated for each of the two property IDs.
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.Nope", ids, &values, &results),
            OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(results, (std::vector<HResult>{OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID}));
  // Plain is a leaf in the tree but a bare Node with no item definition, hence a different error
  // from the unknown ID above.
  EXPECT_EQ(rig.server->GetItemProperties(u"Dev.Plain", ids, &values, &results), E_FAIL);
}

TEST(DaServerBrowse, ChildrenOfABranch) {
  DaRig rig;
  std::vector<AddressSpace::Entry> children;
  ASSERT_EQ(rig.server->Browse(u"", &children), S_OK);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].item_id, u"Dev");
  ASSERT_EQ(rig.server->Browse(u"Dev", &children), S_OK);
  // Counts all the leaves of BuildSpace, including Plain and BindFails, since browsing binds no
  // tag. I2 is first because it was added first; by name, BindFails would precede it.
  EXPECT_EQ(children.size(), 8u);
  EXPECT_EQ(children[0].item_id, u"Dev.I2");
  EXPECT_EQ(rig.server->Browse(u"Nope", &children), OPC_E_UNKNOWNITEMID);
}

}  // namespace
}  // namespace t35
