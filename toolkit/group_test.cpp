/*
 * Exercises groups of an OPC data access server on a rig that bundles the server, a scanner, a
 * thread pool, a scripted device and a clock moved by hand. A test sets device values, adds items
 * to a group, calls Update itself and collects the resulting data changes, which TakeChanges also
 * clears for the next step. Items of different groups share the scanner's tags, so several tests
 * check tag, idle tag and item counts along with results. Asynchronous calls and refreshes finish
 * outside the calling code, so those tests wait on futures, latches or WaitChanges before they
 * check anything.
 */
#include "toolkit/group.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "toolkit/da_test_support.h"

namespace t35 {
namespace {

using testing::AddItems;
using testing::DaRig;
using testing::kManualRate;

// The zero timestamp is not what clients see: a value set this way comes out of an update stamped
// with the rig clock's time, which the timestamp checks below rely on.
DataValue Good(Variant v) { return DataValue{std::move(v), kQualityGood, 0}; }

// The client handles of the items one data change carried.
std::vector<std::uint32_t> ClientHandles(const DataChange& change) {
  std::vector<std::uint32_t> handles;
  for (const ItemState& s : change.items) handles.push_back(s.client_handle);
  return handles;
}

// A bad item does not stop its neighbours: the call returns S_FALSE and results holds one entry
// for each definition, in the same order, with its own code.
TEST(GroupItems, AddItemsGivesEachItemItsResult) {
  DaRig rig;
  auto group = rig.AddGroup();
  const std::vector<ItemDef> defs = {
      {u"Dev.I2", VT_EMPTY, true, 1},        {u"dev.i2", VT_EMPTY, true, 2},
      {u"Dev..I2", VT_EMPTY, true, 3},       {u"Dev.Nope", VT_EMPTY, true, 4},
      {u"Dev", VT_EMPTY, true, 5},           {u"Dev.Plain", VT_EMPTY, true, 6},
      {u"Dev.BindFails", VT_EMPTY, true, 7}, {u"Dev.RO", VT_EMPTY, true, 8},
  };
  std::vector<ItemResult> results;
  EXPECT_EQ(group->AddItems(defs, &results), S_FALSE);
  // In the order of defs: item ids match regardless of case, an empty name part makes the id
  // invalid, and a well-formed id that leads nowhere is unknown instead.
  const HResult expected[] = {S_OK,   S_OK,   OPC_E_INVALIDITEMID, OPC_E_UNKNOWNITEMID,
                              E_FAIL, E_FAIL, DISP_E_TYPEMISMATCH, S_OK};
  // A fatal check, because the loop indexes expected by the size of results and later lines read
  // results[7].
  ASSERT_EQ(results.size(), std::size(expected));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].result, expected[i]);
    // A server handle of 0 marks an item that was not added, so a real handle is never 0 here.
    EXPECT_EQ(results[i].server_handle != 0, Succeeded(expected[i]));
  }
  EXPECT_EQ(results[0].canonical_type, VT_I2);
  EXPECT_EQ(results[0].access_rights, testing::kReadWrite);
  EXPECT_EQ(results[7].access_rights, kAccessReadable);
  // Sharing a tag does not merge the items: adding the same id twice gives two handles that can be
  // removed separately.
  EXPECT_NE(results[0].server_handle, results[1].server_handle);
  // The two spellings of Dev.I2 share one tag; the failed bind left none behind.
  EXPECT_EQ(rig.scanner.tag_count(), 2u);
  // Three of the eight definitions succeed: both spellings of Dev.I2, and Dev.RO.
  EXPECT_EQ(group->item_count(), 3u);
  EXPECT_EQ(rig.server->item_count(), 3u);
}

TEST(GroupItems, TagThatCannotBeMadeOrPlacedFailsTheItem) {
  EngineSettings settings = testing::RigSettings();
  // Room for a single tag makes the order below matter: Dev.I2 takes the place, Dev.R8 finds none
  // left, and the second Dev.I2 needs none of its own.
  settings.max_tags = 1;
  DaRig rig(settings);
  auto group = rig.AddGroup();
  std::vector<ItemResult> results;
  rig.component.fail_create = true;
  group->AddItems(std::vector<ItemDef>{{u"Dev.I2"}}, &results);
  // The failed creation must not use up the only place, or the Dev.I2 added next would fail as
  // well.
  EXPECT_EQ(results[0].result, E_OUTOFMEMORY);
  rig.component.fail_create = false;
  const std::vector<ItemDef> defs = {{u"Dev.I2"}, {u"Dev.R8"}, {u"Dev.I2"}};
  group->AddItems(defs, &results);
  EXPECT_EQ(results[0].result, S_OK);
  EXPECT_EQ(results[1].result, E_FAIL);  // "MaxTags" reached
  EXPECT_EQ(results[2].result, S_OK);    // the tag in use serves it
}

TEST(GroupItems, TagRegisteredMeanwhileByAnotherClientIsShared) {
  DaRig rig;
  auto first = rig.AddGroup();
  auto second = rig.AddGroup();
  // While the first group makes its tag, the second adds the same item and registers one.
  rig.component.before_create = [&] {
    rig.component.before_create = nullptr;
    EXPECT_NE(AddItems(*second, {u"Dev.I2"})[0], 0u);
  };
  EXPECT_NE(AddItems(*first, {u"Dev.I2"})[0], 0u);
  // Two tags were created but one is registered. The second group completes its add inside the
  // hook, so the first finds Dev.I2 already registered when it comes to place its own tag, and
  // uses that one.
  EXPECT_EQ(rig.component.created, 2);
  EXPECT_EQ(rig.scanner.tag_count(), 1u);
  EXPECT_EQ(rig.scanner.idle_tag_count(), 0u);

  // Both items hold a use of the one registered tag: it idles only when both are gone.
  rig.server->RemoveGroup(second);
  EXPECT_EQ(rig.scanner.idle_tag_count(), 0u);
  rig.server->RemoveGroup(first);
  EXPECT_EQ(rig.scanner.idle_tag_count(), 1u);
}

TEST(GroupItems, ValidateItemsAddsNothing) {
  DaRig rig;
  auto group = rig.AddGroup();
  std::vector<ItemResult> results;
  EXPECT_EQ(group->ValidateItems(std::vector<ItemDef>{{u"Dev.R8"}, {u"Dev.X"}}, &results), S_FALSE);
  EXPECT_EQ(results[0].result, S_OK);
  // The type is reported although no tag gets created, so validation has to learn it without going
  // through a tag.
  EXPECT_EQ(results[0].canonical_type, VT_R8);
  EXPECT_EQ(results[1].result, OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(rig.scanner.tag_count(), 0u);
  EXPECT_EQ(group->item_count(), 0u);
  EXPECT_EQ(rig.component.created, 0);
}

TEST(GroupItems, ScannerRunsWhileAnyClientItemExists) {
  DaRig rig;
  auto a = rig.AddGroup();
  auto b = rig.AddGroup();
  const auto ha = AddItems(*a, {u"Dev.I2"});
  const auto hb = AddItems(*b, {u"Dev.I2", u"Dev.R8"});
  EXPECT_TRUE(rig.scanner.running());
  // The second group's items find the scanner already running; starting depends on the items of
  // the whole server, not on those of one group.
  EXPECT_EQ(rig.scanner.starts, 1);
  EXPECT_EQ(rig.scanner.tag_count(), 2u);

  std::vector<HResult> results;
  // The unknown handle 999 fails alone; the two good handles before it are still removed, and the
  // mix gives S_FALSE.
  EXPECT_EQ(b->RemoveItems(std::vector<std::uint32_t>{hb[0], hb[1], 999}, &results), S_FALSE);
  EXPECT_EQ(results, (std::vector<HResult>{S_OK, S_OK, OPC_E_INVALIDHANDLE}));
  EXPECT_TRUE(rig.scanner.running());
  EXPECT_EQ(rig.scanner.idle_tag_count(), 1u);  // Dev.R8; Dev.I2 is still used by group a

  // Removing the group also drops its remaining item. It was the last one on the server, so this
  // is what stops the scanner.
  EXPECT_EQ(rig.server->RemoveGroup(a), S_OK);
  EXPECT_FALSE(rig.scanner.running());
  EXPECT_EQ(rig.scanner.stops, 1);
  // Tags outlive their items: both are still registered and merely count as idle.
  EXPECT_EQ(rig.scanner.idle_tag_count(), 2u);
  EXPECT_EQ(rig.server->item_count(), 0u);
}

TEST(GroupSettings, UpdateRateIsClampedAndDefaulted) {
  // The two numbers act as the lowest rate allowed, 10, and the rate used when none is asked for,
  // 250.
  DaRig rig(testing::RigSettings(), DaServerSettings{10, 250});
  struct Case {
    std::uint32_t requested;
    std::uint32_t revised;
    HResult result;
  };
  // A request of 0 becomes 250 with plain S_OK, while 1 is raised to 10 and reported with
  // OPC_S_UNSUPPORTEDRATE, which is still a success code. The manual rate passes through
  // unchanged.
  const Case cases[] = {{0, 250, S_OK},
                        {1, 10, OPC_S_UNSUPPORTEDRATE},
                        {10, 10, S_OK},
                        {kManualRate, kManualRate, S_OK}};
  auto group = rig.AddGroup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    std::shared_ptr<Group> made;
    std::uint32_t revised = 0;
    // Creation and SetUpdateRate must revise a rate alike, so each case goes through both. The
    // added groups all have an empty name, which does not make them clash.
    EXPECT_EQ(rig.server->AddGroup(GroupSpec{u"", true, c.requested}, {}, &made, &revised),
              c.result);
    EXPECT_EQ(revised, c.revised);
    EXPECT_EQ(made->update_rate(), c.revised);
    // Cleared so that the check after SetUpdateRate cannot pass on the number AddGroup left
    // behind.
    revised = 0;
    EXPECT_EQ(group->SetUpdateRate(c.requested, &revised), c.result);
    EXPECT_EQ(revised, c.revised);
    EXPECT_EQ(group->update_rate(), c.revised);
  }
  // The band is a percentage, so values just above 100 or below 0 are refused.
  EXPECT_EQ(group->SetDeadband(100.5f), E_INVALIDARG);
  EXPECT_EQ(group->SetDeadband(-1.0f), E_INVALIDARG);
  EXPECT_EQ(group->SetDeadband(12.5f), S_OK);
  EXPECT_EQ(group->percent_deadband(), 12.5f);
}

TEST(GroupUpdate, SendsOnlyWhatChanged) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(1)));
  rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(1.5)));
  // After the name and the active flag come the update rate, the deadband and the group's client
  // handle, 77, which each data change repeats to the client.
  auto group = rig.AddGroup(GroupSpec{u"g", true, 0, 0, 77});
  AddItems(*group, {u"Dev.I2", u"Dev.R8NoRange"});

  group->Update();
  auto changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);  // the first update sends everything
  EXPECT_EQ(changes[0].group_client_handle, 77u);
  // The AddItems helper numbers client handles from 100 in the order of the ids, so here 100 is
  // Dev.I2 and 101 is Dev.R8NoRange.
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{100, 101}));
  EXPECT_EQ(changes[0].items[0].data.value, Variant::I2(1));
  EXPECT_EQ(changes[0].items[0].data.quality, kQualityGood);
  EXPECT_EQ(changes[0].items[0].data.timestamp, rig.clock.Now());

  group->Update();  // same values, same time
  EXPECT_TRUE(rig.TakeChanges().empty());

  rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(1.75)));
  group->Update();
  changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{101}));
  EXPECT_EQ(changes[0].items[0].data.value, Variant::R8(1.75));

  // The value stays 1 and the clock has not moved, so the new quality alone has to make the item
  // count as changed.
  rig.device.Set(u"Dev.I2", DataValue{Variant::I2(1), kQualityCommFailure, 0});
  group->Update();
  changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(changes[0].items[0].data.quality, kQualityCommFailure);
}

TEST(GroupUpdate, NewTimestampAloneIsSentOnlyWithAlwaysUpdateTimestamp) {
  for (std::uint32_t always : {1u, 0u}) {
    SCOPED_TRACE(always);
    EngineSettings settings = testing::RigSettings();
    settings.always_update_timestamp = always;
    DaRig rig(settings);
    rig.device.Set(u"Dev.I2", Good(Variant::I2(1)));
    auto group = rig.AddGroup();
    AddItems(*group, {u"Dev.I2"});
    group->Update();
    // Drops the initial full change, so that what is taken below can come only from the second
    // update.
    rig.TakeChanges();
    rig.clock.Advance(1000);  // the device's timestamp is the read time
    group->Update();
    const auto changes = rig.TakeChanges();
    // Value and quality are the same in both passes; the setting alone decides whether the later
    // timestamp is worth a data change.
    ASSERT_EQ(changes.size(), always != 0 ? 1u : 0u);
    if (always != 0) {
      EXPECT_EQ(changes[0].items[0].data.timestamp, rig.clock.Now());
    }
  }
}

TEST(GroupUpdate, DeadbandAppliesToItemsWithAnEngineeringRange) {
  DaRig rig;
  auto group = rig.AddGroup(GroupSpec{u"g", true, 0, 10.0f});  // 10% of 0..200: 20
  AddItems(*group, {u"Dev.R8", u"Dev.R8NoRange"});
  const auto set_both = [&](double v) {
    rig.device.Set(u"Dev.R8", Good(Variant::R8(v)));
    rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(v)));
  };
  // The first update sends both items whatever the band, which makes 100 the value later ones are
  // measured against.
  set_both(100);
  group->Update();
  EXPECT_EQ(rig.TakeChanges().size(), 1u);

  // Dev.R8 moves by 15, less than the 20 of its band, and is held back. Its reference must stay at
  // 100 and not follow the suppressed 115.
  set_both(115);  // within the band of Dev.R8; Dev.R8NoRange has no band
  group->Update();
  auto changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{101}));

  // Measured from the suppressed 115 the step would be only 6 and Dev.R8 would stay silent.
  // Comparing with the last value sent keeps a slow drift from going unnoticed.
  set_both(121);  // 21 from the 100 last sent for Dev.R8
  group->Update();
  changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{100, 101}));
  EXPECT_EQ(changes[0].items[0].data.value, Variant::R8(121));

  // With no band left, a step of 0.5 is enough for both items.
  ASSERT_EQ(group->SetDeadband(0), S_OK);
  set_both(121.5);
  group->Update();
  EXPECT_EQ(rig.TakeChanges().at(0).items.size(), 2u);
}

TEST(GroupUpdate, InactiveGroupOrItemSendsNothingAndResendsWhenActivated) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(3)));
  rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(3)));
  auto group = rig.AddGroup();
  const auto handles = AddItems(*group, {u"Dev.I2", u"Dev.R8NoRange"});
  group->Update();
  rig.TakeChanges();

  ASSERT_EQ(group->SetActive(false), S_OK);
  const int reads = rig.device.reads();
  group->Update();
  EXPECT_TRUE(rig.TakeChanges().empty());
  EXPECT_EQ(rig.device.reads(), reads);  // no device traffic either
  std::vector<ItemState> states;
  // The cached value survives deactivation; only the reported quality changes, so a client can
  // still see the last value but knows it is not kept up to date.
  group->Read(DataSource::kCache, handles, &states);
  EXPECT_EQ(states[0].data.quality, kQualityOutOfService);
  EXPECT_EQ(states[0].data.value, Variant::I2(3));
  // A refresh of an inactive group is refused at the call, so no data change follows for
  // transaction 1.
  EXPECT_EQ(group->Refresh(DataSource::kCache, 1), E_FAIL);

  ASSERT_EQ(group->SetActive(true), S_OK);  // unchanged values are sent again
  group->Update();
  EXPECT_EQ(rig.TakeChanges().at(0).items.size(), 2u);

  std::vector<HResult> results;
  group->SetItemsActive(std::vector<std::uint32_t>{handles[0]}, false, &results);
  // Only the inactive item gets a new value. Dev.R8NoRange keeps the 3 it already sent, so the
  // update has nothing to report.
  rig.device.Set(u"Dev.I2", Good(Variant::I2(4)));
  group->Update();
  EXPECT_TRUE(rig.TakeChanges().empty());
  group->Read(DataSource::kCache, handles, &states);
  EXPECT_EQ(states[0].data.quality, kQualityOutOfService);
  EXPECT_EQ(states[1].data.quality, kQualityGood);

  group->SetItemsActive(std::vector<std::uint32_t>{handles[0]}, true, &results);
  // Activating one item resends that item only; its active neighbour was sent before and has not
  // changed.
  group->Update();
  const auto changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(changes[0].items[0].data.value, Variant::I2(4));
}

// Gives both devices items new values.
void SetDevice(DaRig& rig, std::int16_t i2, double r8) {
  rig.device.Set(u"Dev.I2", Good(Variant::I2(i2)));
  rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(r8)));
}

// Runs one update; the client handles its one data change carried (none without a change).
std::vector<std::uint32_t> UpdateSends(DaRig& rig, Group& group) {
  group.Update();
  const auto changes = rig.TakeChanges();
  // A non-fatal check, since gtest's fatal ones return without a value and do not compile in a
  // function that returns one.
  EXPECT_LE(changes.size(), 1u);
  return changes.empty() ? std::vector<std::uint32_t>{} : ClientHandles(changes[0]);
}

TEST(GroupUpdate, ItemsAddedAndRemovedBetweenUpdatesAreFollowed) {
  DaRig rig;
  SetDevice(rig, 1, 1);
  auto group = rig.AddGroup();
  const auto first = AddItems(*group, {u"Dev.I2"});
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{100}));

  // The client handle 200 is chosen by hand to tell this item from the first one, which has 100.
  std::vector<ItemDef> defs{ItemDef{u"Dev.R8NoRange", VT_EMPTY, true, 200}};
  std::vector<ItemResult> added;
  ASSERT_EQ(group->AddItems(defs, &added), S_OK);
  // Only the new item: the first one did not change.
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{200}));

  std::vector<HResult> results;
  ASSERT_EQ(group->RemoveItems(first, &results), S_OK);
  // Both device values change, so the missing handle 100 shows that the item is really gone and
  // not just unchanged.
  SetDevice(rig, 2, 2);
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{200}));
}

TEST(GroupUpdate, ItemsChangedWhileTheDeviceIsReadWaitForTheNextUpdate) {
  DaRig rig;
  SetDevice(rig, 1, 1);
  auto group = rig.AddGroup();
  const auto handles = AddItems(*group, {u"Dev.I2", u"Dev.R8NoRange"});
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{100, 101}));

  // During the next device read, the first item goes and comes back as a new item on the same
  // tag: neither the removed item nor the new one is in that update's change.
  SetDevice(rig, 2, 2);
  std::vector<ItemResult> readded;
  // The hook runs under the lock of the tag being read, so it acts on the other tag's item.
  rig.device.set_on_read([&](const std::u16string& item_id) {
    if (item_id != u"Dev.R8NoRange") return;
    rig.device.set_on_read(nullptr);
    std::vector<HResult> results;
    // Both calls run during the device read that Update is waiting for. If Update held a
    // non-recursive lock they need while it reads, the test would hang here.
    group->RemoveItems(std::vector<std::uint32_t>{handles[0]}, &results);
    std::vector<ItemDef> defs{ItemDef{u"Dev.I2", VT_EMPTY, true, 300}};
    group->AddItems(defs, &readded);
  });
  // Dev.I2 went from 1 to 2 as well, yet neither 100 nor 300 appears: the update must match what
  // it read to the items it started with, not to whatever now uses the tag.
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{101}));
  ASSERT_EQ(readded.size(), 1u);
  ASSERT_NE(readded[0].server_handle, 0u);
  // The new item, sent in full by the update after.
  EXPECT_EQ(UpdateSends(rig, *group), (std::vector<std::uint32_t>{300}));
}

TEST(GroupUpdate, FirstUpdateWaitsInitialUpdateDelayAfterActivation) {
  EngineSettings settings = testing::RigSettings();
  settings.initial_update_delay = 1000;
  DaRig rig(settings);
  rig.device.Set(u"Dev.I2", Good(Variant::I2(8)));
  auto group = rig.AddGroup();
  AddItems(*group, {u"Dev.I2"});
  // The group is active from its creation, so the delay of 1000 counts from there: updates at 0
  // and 999 do nothing, not even read the device, and the one at 1000 sends.
  group->Update();
  rig.clock.Advance(999);
  group->Update();
  EXPECT_TRUE(rig.TakeChanges().empty());
  EXPECT_EQ(rig.device.reads(), 0);
  rig.clock.Advance(1);
  group->Update();
  EXPECT_EQ(rig.TakeChanges().size(), 1u);

  // Activated again, the group waits anew.
  group->SetActive(false);
  // The value is still 8, but activation makes the group send everything again, so a change is
  // expected once the new 1000 has passed.
  group->SetActive(true);
  rig.clock.Advance(999);
  group->Update();
  EXPECT_TRUE(rig.TakeChanges().empty());
  rig.clock.Advance(1);
  group->Update();
  EXPECT_EQ(rig.TakeChanges().size(), 1u);
}

TEST(GroupRead, CacheWaitsForNothingDeviceReadsNow) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(5)));
  auto group = rig.AddGroup();
  const auto handles = AddItems(*group, {u"Dev.I2", u"Dev.Local"});
  // One unknown handle among good ones gives S_FALSE and an error in its own entry, while the
  // others are served normally.
  const std::vector<std::uint32_t> with_bad = {handles[0], handles[1], 12345};
  std::vector<ItemState> states;

  EXPECT_EQ(group->Read(DataSource::kCache, with_bad, &states), S_FALSE);
  EXPECT_EQ(rig.device.reads(), 0);
  EXPECT_EQ(states[0].data.quality, kQualityBad);    // never read
  EXPECT_EQ(states[1].data.value, Variant::I4(12));  // a local item starts with its value
  EXPECT_EQ(states[2].result, OPC_E_INVALIDHANDLE);

  rig.device.Set(u"Dev.I2", Good(Variant::I2(6)));
  EXPECT_EQ(group->Read(DataSource::kDevice, with_bad, &states), S_FALSE);
  EXPECT_EQ(rig.device.reads(), 1);  // the local item never reaches the device
  EXPECT_EQ(states[0].data.value, Variant::I2(6));
  EXPECT_EQ(states[0].data.quality, kQualityGood);
  EXPECT_EQ(states[0].client_handle, 100u);
  EXPECT_EQ(states[1].data.value, Variant::I4(12));
  EXPECT_EQ(states[2].result, OPC_E_INVALIDHANDLE);

  // The device now holds 7, but the cache still answers with the 6 stored by the device read
  // above, and the read count stays at 1.
  rig.device.Set(u"Dev.I2", Good(Variant::I2(7)));
  EXPECT_EQ(group->Read(DataSource::kCache, handles, &states), S_OK);
  EXPECT_EQ(states[0].data.value, Variant::I2(6));
  EXPECT_EQ(rig.device.reads(), 1);
}

TEST(GroupRead, ValuesArriveInTheRequestedType) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(300)));
  auto group = rig.AddGroup();
  // The same tag is requested once as text and once as an unsigned byte. The conversion belongs to
  // the item, so 300 becomes "300" for one and overflows the byte's limit of 255 for the other.
  const auto as_text = AddItems(*group, {u"Dev.I2"}, VT_BSTR);
  const auto as_byte = AddItems(*group, {u"Dev.I2"}, VT_UI1);
  const std::vector<std::uint32_t> handles = {as_text[0], as_byte[0]};
  std::vector<ItemState> states;
  EXPECT_EQ(group->Read(DataSource::kDevice, handles, &states), S_FALSE);
  EXPECT_EQ(states[0].data.value, Variant::Str(u"300"));
  EXPECT_EQ(states[1].result, DISP_E_OVERFLOW);
  // An item whose value cannot be converted is not left out of the data change; it is carried with
  // its error as the result.
  group->Update();
  const auto changes = rig.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].items[0].data.value, Variant::Str(u"300"));
  EXPECT_EQ(changes[0].items[1].result, DISP_E_OVERFLOW);
}

TEST(GroupWrite, ResultsAndMessagesOfTheWritePath) {
  DaRig rig;
  auto group = rig.AddGroup();
  // Dev.I2 is added three times so that each of its write cases has a handle of its own.
  const auto h = AddItems(*group, {u"Dev.I2", u"Dev.RO", u"Dev.I2", u"Dev.I2", u"Dev.Local"});
  struct Case {
    std::uint32_t handle;
    Variant value;
    HResult result;
    std::string message;
  };
  // Numbers and text are converted to the item's own type before writing: the four-byte 7 is
  // accepted for Dev.I2 and the text "13" for Dev.Local, while "abc" has no numeric form. An
  // unknown handle gets an error code but no message.
  const Case cases[] = {
      {h[0], Variant::I4(7), S_OK, kWriteSucceeded},
      {h[1], Variant::I2(1), OPC_E_BADRIGHTS, kWriteNotWriteable},
      {h[2], Variant(), OPC_E_BADTYPE, kWriteEmptyValue},
      {h[3], Variant::Str(u"abc"), DISP_E_TYPEMISMATCH, kWriteNoCanonical},
      {h[4], Variant::Str(u"13"), S_OK, kWriteSucceeded},
      {4242, Variant::I2(1), OPC_E_INVALIDHANDLE, ""},
  };
  std::vector<std::uint32_t> handles;
  std::vector<Variant> values;
  for (const Case& c : cases) {
    handles.push_back(c.handle);
    values.push_back(c.value);
  }
  std::vector<WriteResult> results;
  EXPECT_EQ(group->Write(handles, values, &results), S_FALSE);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].result, cases[i].result);
    EXPECT_EQ(results[i].message, cases[i].message);
  }
  // Only the good write reached the device, in the device type.
  const auto writes = rig.device.writes();
  // Two writes succeeded, but the one to Dev.Local stays inside the server, which leaves a single
  // device write.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].second, Variant::I2(7));
  std::vector<ItemState> states;
  group->Read(DataSource::kDevice, std::vector<std::uint32_t>{h[0], h[4]}, &states);
  EXPECT_EQ(states[0].data.value, Variant::I2(7));
  EXPECT_EQ(states[1].data.value, Variant::I4(13));

  // A failure in the device comes back as the item's own result, with a message that tells it from
  // values refused before they were sent.
  rig.device.set_write_result(E_FAIL);
  EXPECT_EQ(group->Write(std::vector<std::uint32_t>{h[0]}, std::vector<Variant>{Variant::I2(8)},
                         &results),
            S_FALSE);
  EXPECT_EQ(results[0].result, E_FAIL);
  EXPECT_EQ(results[0].message, kWriteFailed);
  // Six handles with one value cannot be paired up, so the whole call is refused instead of giving
  // results for each item.
  EXPECT_EQ(group->Write(handles, std::vector<Variant>{Variant::I2(8)}, &results), E_INVALIDARG);
}

TEST(GroupWrite, ValueWithItsOwnQualityGoesToTheCacheOnly) {
  DaRig rig;
  auto group = rig.AddGroup();
  const auto h = AddItems(*group, {u"Dev.I2"});
  // The flags mark the quality 0x40 and the timestamp 1234 as supplied by the client, and the
  // cache must return both exactly as given.
  ItemVqt vqt{Variant::I2(9), true, 0x40, true, 1234};
  std::vector<WriteResult> results;
  EXPECT_EQ(group->WriteVqt(h, std::vector<ItemVqt>{vqt}, &results), S_OK);
  EXPECT_TRUE(rig.device.writes().empty());
  std::vector<ItemState> states;
  group->Read(DataSource::kCache, h, &states);
  EXPECT_EQ(states[0].data.value, Variant::I2(9));
  EXPECT_EQ(states[0].data.quality, 0x40);
  EXPECT_EQ(states[0].data.timestamp, 1234u);
}

TEST(GroupAsync, ReadAndWriteCompleteOnThePool) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(21)));
  auto group = rig.AddGroup();
  const auto h = AddItems(*group, {u"Dev.I2"});

  std::promise<std::pair<std::uint32_t, std::vector<WriteResult>>> wrote;
  ASSERT_EQ(group->AsyncWrite(h, std::vector<Variant>{Variant::I2(22)}, 5,
                              [&](std::uint32_t id, std::vector<WriteResult> r) {
                                wrote.set_value({id, std::move(r)});
                              }),
            S_OK);
  // Blocks until the write has finished. The pool has two threads, so a read queued earlier could
  // overtake the write and return 21 instead of 22.
  const auto [write_id, write_results] = wrote.get_future().get();
  EXPECT_EQ(write_id, 5u);
  ASSERT_EQ(write_results.size(), 1u);
  EXPECT_EQ(write_results[0].message, kWriteSucceeded);

  std::promise<std::pair<std::uint32_t, std::vector<ItemState>>> read;
  ASSERT_EQ(group->AsyncRead(DataSource::kDevice, h, 6,
                             [&](std::uint32_t id, std::vector<ItemState> s) {
                               read.set_value({id, std::move(s)});
                             }),
            S_OK);
  const auto [read_id, states] = read.get_future().get();
  EXPECT_EQ(read_id, 6u);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].data.value, Variant::I2(22));
  // An empty handle list is refused at the call itself, before any work is queued.
  EXPECT_EQ(group->AsyncRead(DataSource::kCache, {}, 7, [](std::uint32_t, auto) {}), E_INVALIDARG);
}

TEST(GroupAsync, WorkQueuedBeforeRemovalCompletesAborted) {
  DaRig rig;
  auto group = rig.AddGroup();
  const auto h = AddItems(*group, {u"Dev.I2"});
  // Both pool threads wait until the group is gone.
  std::latch hold(1);
  std::latch both_held(2);
  for (int i = 0; i < 2; ++i) {
    rig.pool.Submit([&] {
      both_held.count_down();
      hold.wait();
    });
  }
  // Both workers must be occupied before anything is queued, or a free one could run the read
  // before the group is removed.
  both_held.wait();
  std::promise<std::vector<ItemState>> read;
  std::promise<std::vector<WriteResult>> wrote;
  ASSERT_EQ(group->AsyncRead(
                DataSource::kDevice, h, 1,
                [&](std::uint32_t, std::vector<ItemState> s) { read.set_value(std::move(s)); }),
            S_OK);
  ASSERT_EQ(group->AsyncWrite(
                h, std::vector<Variant>{Variant::I2(1)}, 2,
                [&](std::uint32_t, std::vector<WriteResult> r) { wrote.set_value(std::move(r)); }),
            S_OK);
  // The workers are still blocked here, so removal must not wait for the queued work, or the test
  // would never reach the count_down below.
  ASSERT_EQ(rig.server->RemoveGroup(group), S_OK);
  hold.count_down();
  // Aborted work still calls back, with an entry for the item, so a client waiting for its
  // transaction is not left hanging.
  EXPECT_EQ(read.get_future().get().at(0).result, E_ABORT);
  EXPECT_EQ(wrote.get_future().get().at(0).result, E_ABORT);
  EXPECT_TRUE(rig.device.writes().empty());
  EXPECT_EQ(rig.device.reads(), 0);
}

TEST(GroupRefresh, SendsEveryActiveItemWithTheTransaction) {
  DaRig rig;
  rig.device.Set(u"Dev.I2", Good(Variant::I2(1)));
  rig.device.Set(u"Dev.R8NoRange", Good(Variant::R8(2)));
  auto group = rig.AddGroup();
  const auto h = AddItems(*group, {u"Dev.I2", u"Dev.R8NoRange", u"Dev.RO"});
  std::vector<HResult> results;
  // Dev.RO is switched off, so the refreshes below should carry two items, not three.
  group->SetItemsActive(std::vector<std::uint32_t>{h[2]}, false, &results);
  group->Update();
  rig.TakeChanges();

  const int reads = rig.device.reads();
  ASSERT_EQ(group->Refresh(DataSource::kDevice, 42), S_OK);
  // The change from a refresh has to be waited for, unlike that of Update, which can be taken as
  // soon as the call returns.
  auto changes = rig.WaitChanges(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].transaction_id, 42u);
  EXPECT_EQ(ClientHandles(changes[0]), (std::vector<std::uint32_t>{100, 101}));
  EXPECT_EQ(changes[0].items[0].data.value, Variant::I2(1));
  // A device refresh reads each of the two active items once, even though their values were
  // already in the cache.
  EXPECT_EQ(rig.device.reads(), reads + 2);

  ASSERT_EQ(group->Refresh(DataSource::kCache, 43), S_OK);
  changes = rig.WaitChanges(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].transaction_id, 43u);
  EXPECT_EQ(changes[0].items.size(), 2u);
  // The cache refresh sends the same two items without adding to the read count.
  EXPECT_EQ(rig.device.reads(), reads + 2);

  // The refresh did not count as sent: the periodic update has nothing new either way.
  group->Update();
  EXPECT_TRUE(rig.TakeChanges().empty());
}

TEST(GroupThreads, ManyGroupsReadAndWriteAtOnce) {
  DaRig rig;
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own group, but the groups share tags, the device and the pool, so the
    // contention is there. The index t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      auto group = rig.AddGroup(GroupSpec{u"", true, 0, 5.0f, static_cast<std::uint32_t>(t)});
      for (int round = 0; round < kRounds; ++round) {
        const auto h = AddItems(*group, {u"Dev.I2", u"Dev.R8", u"Dev.Local"});
        std::vector<WriteResult> written;
        const std::vector<Variant> values = {Variant::I4(round), Variant::R8(round),
                                             Variant::I4(t)};
        // Only result codes are checked: other threads write the same tags, so the value read back
        // may be theirs. Rounds reach 29, which fits the two-byte Dev.I2.
        if (group->Write(h, values, &written) != S_OK) ++failures;
        std::vector<ItemState> states;
        if (group->Read(DataSource::kDevice, h, &states) != S_OK) ++failures;
        group->Update();
        // The refresh and the asynchronous read may still be pending when the items, and later the
        // group, are removed. The read's callback captures nothing, so it can run late without
        // touching this thread's variables.
        group->Refresh(DataSource::kCache, static_cast<std::uint32_t>(round));
        group->AsyncRead(DataSource::kCache, h, 0, [](std::uint32_t, std::vector<ItemState>) {});
        std::vector<HResult> removed;
        if (group->RemoveItems(h, &removed) != S_OK) ++failures;
      }
      rig.server->RemoveGroup(group);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Checked after the join, when each thread has removed its group; the last removal also has to
  // leave the scanner stopped.
  EXPECT_EQ(rig.server->group_count(), 0u);
  EXPECT_EQ(rig.server->item_count(), 0u);
  EXPECT_FALSE(rig.scanner.running());
}

}  // namespace
}  // namespace t35
