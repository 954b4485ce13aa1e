/*
 * Checks which tags a background poll reads, how it groups them into operations and when it is
 * scheduled. The first tests call BackgroundPoll by hand on a DaRig, move the rig's clock
 * themselves and compare the returned count with the device's read counters. The schedule tests
 * turn the poll on through the settings and either wait for real reads or look at the computed
 * period.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "toolkit/da_server.h"
#include "toolkit/da_test_support.h"

namespace t35 {
namespace {

using testing::AddItems;
using testing::DaRig;

EngineSettings Settings() {
  EngineSettings s = testing::RigSettings();
  s.background_min_idle = 200;
  return s;  // "BackgroundPoll" stays off: the tests poll by hand
}

TEST(BackgroundPoll, ReadsTagsInUseThatNoReadKeptFresh) {
  DaRig rig(Settings());
  auto active = rig.AddGroup(GroupSpec{u"active"});
  auto inactive = rig.AddGroup(GroupSpec{u"inactive", false});
  AddItems(*active, {u"Dev.I2"});
  const auto kept = AddItems(*inactive, {u"Dev.R8", u"Dev.Text"});
  // Removing the item leaves its tag in the scanner with no group using it, which is the case the
  // poll has to pass over.
  const auto dropped = AddItems(*inactive, {u"Dev.RO"});
  std::vector<HResult> results;
  inactive->RemoveItems(dropped, &results);
  ASSERT_EQ(rig.scanner.idle_tag_count(), 1u);  // Dev.RO's tag stays, unused

  // This read makes Dev.I2 fresh, so the poll below leaves it out and returns 2: R8 and Text. The
  // device value is set afterwards, so a cached 5 can only come from the poll.
  active->Update();
  rig.device.Set(u"Dev.R8", DataValue{Variant::R8(5), kQualityGood, 0});
  EXPECT_EQ(rig.server->BackgroundPoll(), 2u);
  EXPECT_EQ(rig.device.reads(u"Dev.I2"), 1);  // the active group's read only
  EXPECT_EQ(rig.device.reads(u"Dev.R8"), 1);
  EXPECT_EQ(rig.device.reads(u"Dev.Text"), 1);
  EXPECT_EQ(rig.device.reads(u"Dev.RO"), 0);

  // The inactive group's cache holds what the poll read.
  std::vector<ItemState> states;
  ASSERT_EQ(inactive->Read(DataSource::kCache, std::span(kept.data(), 1), &states), S_OK);
  EXPECT_EQ(states[0].data.value, Variant::R8(5));
  // The poll refreshes the value, but an inactive group still reports its items as out of service.
  EXPECT_EQ(states[0].data.quality, kQualityOutOfService);

  // Nothing is due within "BackgroundMinIdle" of the last reads; then every tag in use is.
  rig.clock.Advance(199);
  EXPECT_EQ(rig.server->BackgroundPoll(), 0u);
  rig.clock.Advance(1);
  EXPECT_EQ(rig.server->BackgroundPoll(), 3u);
  EXPECT_EQ(rig.device.reads(u"Dev.I2"), 2);
  EXPECT_EQ(rig.device.reads(u"Dev.RO"), 0);

  rig.server->Shutdown();
  // Makes the tags due again, so the 0 comes from the shutdown and not from fresh values.
  rig.clock.Advance(200);
  EXPECT_EQ(rig.server->BackgroundPoll(), 0u);
}

TEST(BackgroundPoll, OneOperationPerScanChannelAndNoUnreadableTag) {
  EngineSettings settings = Settings();
  // Two tags per channel spread the six tags over three channels, in the order in which they are
  // added.
  settings.channel_max_tags = 2;
  DaRig rig(settings);
  ItemPath dev;
  ASSERT_EQ(rig.space.Resolve(u"Dev", &dev), S_OK);
  auto write_only =
      std::make_shared<testing::ItemLeaf>(testing::Definition(VT_I2, kAccessWritable));
  write_only->set_name(u"WO");
  rig.space.AddChildLeaf(*dev.back(), write_only);

  auto active = rig.AddGroup(GroupSpec{u"active"});
  auto inactive = rig.AddGroup(GroupSpec{u"inactive", false});
  // Channels: [I2 R8] [R8NoRange RO] [Text WO].
  AddItems(*active, {u"Dev.I2"});
  AddItems(*inactive, {u"Dev.R8", u"Dev.R8NoRange", u"Dev.RO", u"Dev.Text", u"Dev.WO"});
  ASSERT_EQ(rig.scanner.channel_count(), 3u);
  active->Update();
  // Discards the batch of the active group's update, so that the next call returns the poll's
  // batches alone.
  rig.scanner.TakeReadBatches();

  EXPECT_EQ(rig.server->BackgroundPoll(), 4u);
  // I2 is fresh, which leaves R8 in the first channel. The second is read whole, and the third
  // without WO, which is not readable: 1 + 2 + 1 = 4.
  EXPECT_EQ(rig.scanner.TakeReadBatches(), (std::vector<std::size_t>{1, 2, 1}));
  for (const char16_t* id : {u"Dev.R8", u"Dev.R8NoRange", u"Dev.RO", u"Dev.Text"}) {
    EXPECT_EQ(rig.device.reads(id), 1) << Utf16ToUtf8(id);
  }
  EXPECT_EQ(rig.device.reads(u"Dev.WO"), 0);
}

TEST(BackgroundPollSchedule, OffSchedulesNothing) {
  DaRig rig(Settings());
  EXPECT_FALSE(rig.server->background_poll_scheduled());
}

TEST(BackgroundPollSchedule, RunsAfterTheDelayThenPeriodicallyUntilShutdown) {
  EngineSettings settings = Settings();
  settings.background_poll = 7;  // any number but 0 is on
  settings.background_poll_delay = 1;
  settings.background_poll_rate = 1;
  // Lowered together with the poll rate, because the period never falls below the scan rate.
  settings.scan_rate = 1;
  settings.background_min_idle = 0;  // every poll reads the tag again
  DaRig rig(settings);
  EXPECT_TRUE(rig.server->background_poll_scheduled());
  auto inactive = rig.AddGroup(GroupSpec{u"inactive", false});
  AddItems(*inactive, {u"Dev.I2"});

  // The first run, then at least two of the periodic ones.
  EXPECT_TRUE(rig.device.WaitReads(u"Dev.I2", 3));
  rig.server->Shutdown();
  EXPECT_FALSE(rig.server->background_poll_scheduled());
}

TEST(BackgroundPollSchedule, PeriodIsTheRateButNeverBelowTheScanRate) {
  EngineSettings settings = Settings();
  settings.background_poll_rate = 500;
  settings.scan_rate = 50;
  // The larger of the two rates wins: 500 against 50 gives 500, and 500 against 800 gives 800. The
  // temporary rig lives until the end of the statement, so its server is still valid when asked.
  EXPECT_EQ(DaRig(settings).server->background_poll_period_ms(), 500u);
  settings.scan_rate = 800;
  EXPECT_EQ(DaRig(settings).server->background_poll_period_ms(), 800u);
}

}  // namespace
}  // namespace t35
