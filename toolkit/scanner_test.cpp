// The scanner: tag registry (limits, channels, idle and dormant tags), operation pools, the
// running state with its delayed stop, and operations run from many threads on shared tags.
#include "toolkit/scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/testing/fake_driver_tag.h"

namespace t35 {
namespace {

using test_support::FakeDriverTag;
using test_support::PathOf;
using test_support::PlainItem;

// Counts the start and stop hooks and lets a test choose their failures. The counters are atomic
// because a delayed stop runs OnStop from a timer while the test reads them.
class HookedScanner : public Scanner {
 public:
  using Scanner::Scanner;

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  HResult stop_result = S_OK;  // set before the scanner is shared
  bool fail_factory = false;   // set before Initialize

  // Waits until OnStop has run `n` times.
  void WaitForStops(int n) {
    std::unique_lock lock(mu_);
    stopped_.wait(lock, [&] { return stops.load() >= n; });
  }

 protected:
  std::unique_ptr<WriteOperation> CreateWriteOperation() override {
    // Only the write factory can fail, so Initialize has already built every read operation when
    // it meets the null.
    return fail_factory ? nullptr : Scanner::CreateWriteOperation();
  }
  HResult OnStart() override {
    ++starts;
    return S_OK;
  }
  HResult OnStop() override {
    {
      // The count rises under the waiter's mutex; otherwise it could change between the check in
      // WaitForStops and its sleep, and the wake-up would be lost.
      std::scoped_lock lock(mu_);
      ++stops;
    }
    stopped_.notify_all();
    return stop_result;
  }

 private:
  std::mutex mu_;
  std::condition_variable stopped_;
};

class ScannerTest : public testing::Test {
 protected:
  // Binds the tag below Line1, so name A gives item ID Line1.A. The tag is not registered; tests
  // that need that call AddTag or use UsedTag.
  std::shared_ptr<FakeDriverTag> MakeTag(const std::u16string& name,
                                         const ItemDefinition& definition = PlainItem()) {
    auto tag = std::make_shared<FakeDriverTag>(clock_);
    EXPECT_EQ(tag->Bind(PathOf({u"Line1", name}), definition), S_OK);
    return tag;
  }
  // A registered tag, taken up by one client item.
  std::shared_ptr<FakeDriverTag> UsedTag(Scanner& scanner, const std::u16string& name) {
    auto tag = MakeTag(name);
    EXPECT_EQ(scanner.AddTag(tag), S_OK);
    scanner.UseTag(*tag);
    return tag;
  }
  // The scanner marks a tag removed under the tag's own lock, so the flag is read under it too.
  static bool IsRemoved(Tag& tag) {
    std::scoped_lock lock(tag);
    return tag.removed();
  }

  EngineSettings settings_;
  FakeClock clock_;
};

// --- Tags ---

TEST_F(ScannerTest, MaxTagsCountsIdleTagsOut) {
  // Settings are changed before the scanner is built, because it keeps its own copy and would not
  // see a later change.
  settings_.max_tags = 2;
  HookedScanner scanner(settings_, clock_, nullptr);
  const auto a = UsedTag(scanner, u"A");
  const auto b = UsedTag(scanner, u"B");
  // Both tags are in use, so 2 - 0 reaches the limit of 2. After B is released, 2 - 1 = 1 leaves
  // room, and C joins as a third registered tag.
  EXPECT_EQ(scanner.AddTag(MakeTag(u"C")), E_FAIL);
  scanner.ReleaseTag(*b);  // idle, not yet dormant: it stays but no longer counts
  EXPECT_EQ(scanner.tag_count(), 2u);
  EXPECT_EQ(scanner.idle_tag_count(), 1u);
  EXPECT_EQ(scanner.AddTag(MakeTag(u"C")), S_OK);
  EXPECT_EQ(scanner.tag_count(), 3u);
}

TEST_F(ScannerTest, ItemIdsAreUniqueByTheNameRule) {
  HookedScanner scanner(settings_, clock_, nullptr);
  const auto tag = UsedTag(scanner, u"Level");
  // The two names differ only in case, and the registry key treats them as one. The lookup below
  // finds the tag in lower case for the same reason.
  EXPECT_EQ(scanner.AddTag(MakeTag(u"LEVEL")), OPC_E_DUPLICATENAME);
  EXPECT_EQ(scanner.FindTag(u"line1.level"), tag);
  EXPECT_EQ(scanner.FindTag(u"Line1.Other"), nullptr);
}

TEST_F(ScannerTest, ChannelsHoldAtMostChannelMaxTags) {
  settings_.channel_max_tags = 2;
  settings_.dormant_time = 0;  // below the collection rate: released tags go at once
  HookedScanner scanner(settings_, clock_, nullptr);
  std::vector<std::shared_ptr<FakeDriverTag>> tags;
  // Five tags at two per channel fill the channels as A B, C D and E.
  for (const char16_t c : std::u16string(u"ABCDE")) tags.push_back(UsedTag(scanner, {c}));
  EXPECT_EQ(scanner.channel_count(), 3u);
  EXPECT_EQ(scanner.ChannelTags(0), (std::vector<std::shared_ptr<Tag>>{tags[0], tags[1]}));
  EXPECT_EQ(scanner.ChannelTags(2), (std::vector<std::shared_ptr<Tag>>{tags[4]}));
  EXPECT_TRUE(scanner.ChannelTags(3).empty());

  // A leaves channel 0 at once, which frees a place there. F is appended after B, so the order of
  // joining holds and no fourth channel is opened.
  scanner.ReleaseTag(*tags[0]);
  const auto f = UsedTag(scanner, u"F");  // the first channel with room
  EXPECT_EQ(scanner.channel_count(), 3u);
  EXPECT_EQ(scanner.ChannelTags(0), (std::vector<std::shared_ptr<Tag>>{tags[1], f}));
}

TEST_F(ScannerTest, DormantTimeBelowCollectionRateRemovesAtOnce) {
  settings_.dormant_time = 500;
  // 500 is below 1000, so the last release removes the tag itself and no sweep is called in this
  // test.
  settings_.dormant_collection_rate = 1000;
  HookedScanner scanner(settings_, clock_, nullptr);
  const auto tag = UsedTag(scanner, u"A");
  // UsedTag has already taken the tag up once, so this makes two users and the first release below
  // must not remove it.
  scanner.UseTag(*tag);
  scanner.ReleaseTag(*tag);
  EXPECT_EQ(scanner.tag_count(), 1u);  // one client item still uses it
  scanner.ReleaseTag(*tag);
  EXPECT_EQ(scanner.tag_count(), 0u);
  EXPECT_EQ(scanner.idle_tag_count(), 0u);
  EXPECT_EQ(scanner.FindTag(u"Line1.A"), nullptr);
  EXPECT_TRUE(IsRemoved(*tag));
  // The use count is already zero, so this must neither wrap it nor add a removed tag to the idle
  // count.
  scanner.ReleaseTag(*tag);  // an extra release changes nothing
  EXPECT_EQ(scanner.idle_tag_count(), 0u);
}

// Times are relative to the first release. Old and Again are released at 0 ms and Young at 600 ms;
// the first sweep comes at 1001 ms. Old is due because 0 + 1000 < 1001, while Young is not due
// until after 1600 ms.
TEST_F(ScannerTest, SweepRemovesOnlyTagsPastTheirDormantTime) {
  settings_.dormant_time = 1000;
  settings_.dormant_collection_rate = 1000;
  HookedScanner scanner(settings_, clock_, nullptr);
  const auto old_tag = UsedTag(scanner, u"Old");
  const auto young = UsedTag(scanner, u"Young");
  const auto busy = UsedTag(scanner, u"Busy");
  const auto again = UsedTag(scanner, u"Again");
  scanner.ReleaseTag(*old_tag);
  scanner.ReleaseTag(*again);
  clock_.Advance(600);
  scanner.ReleaseTag(*young);
  // Again has the same release time as Old, so only its use count protects it from the sweep.
  scanner.UseTag(*again);  // taken up again: in use
  EXPECT_EQ(scanner.idle_tag_count(), 2u);
  clock_.Advance(401);

  EXPECT_EQ(scanner.SweepIdle(), 1u);
  EXPECT_TRUE(IsRemoved(*old_tag));
  EXPECT_FALSE(IsRemoved(*young));
  EXPECT_EQ(scanner.tag_count(), 3u);
  EXPECT_EQ(scanner.idle_tag_count(), 1u);
  // The clock now stands at 2001 ms, past Young's 1600 ms. Busy and Again remain because both
  // still have a user.
  clock_.Advance(1000);
  EXPECT_EQ(scanner.SweepIdle(), 1u);
  EXPECT_TRUE(IsRemoved(*young));
  EXPECT_FALSE(IsRemoved(*busy));
  EXPECT_FALSE(IsRemoved(*again));
}

TEST_F(ScannerTest, SweepRunsOnTheTimers) {
  // The dormant time is not below the collection rate, so the release leaves the tag in place and
  // only the periodic sweep can remove it.
  settings_.dormant_time = 20;
  settings_.dormant_collection_rate = 5;
  // Declared before the scanner so that it is destroyed after it; the scanner's destructor still
  // cancels timers on this queue.
  TimerQueue timers;
  HookedScanner scanner(settings_, clock_, &timers);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  const auto tag = UsedTag(scanner, u"A");
  scanner.ReleaseTag(*tag);
  // The sweep fires in real time but judges idleness by the fake clock, so without this step the
  // tag would never become due and the loop below would not end.
  clock_.Advance(21);
  while (scanner.tag_count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(IsRemoved(*tag));
}

TEST_F(ScannerTest, RemoveAllTagsMarksThemRemoved) {
  HookedScanner scanner(settings_, clock_, nullptr);
  const auto a = UsedTag(scanner, u"A");
  scanner.RemoveAllTags();
  EXPECT_EQ(scanner.tag_count(), 0u);
  EXPECT_EQ(scanner.channel_count(), 0u);
  EXPECT_TRUE(IsRemoved(*a));
  // The tag is no longer registered, so its count falls to zero without raising the idle count. A
  // wrong idle count would distort the tag limit in later AddTag calls.
  scanner.ReleaseTag(*a);  // its client item lets go later
  EXPECT_EQ(scanner.idle_tag_count(), 0u);
  // The old tag object still exists, but its item ID is free for a new tag.
  EXPECT_EQ(scanner.AddTag(MakeTag(u"A")), S_OK);
}

// --- Operations ---

TEST_F(ScannerTest, PoolsHoldTwentyReadsAndFiveWrites) {
  HookedScanner scanner(settings_, clock_, nullptr);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  // If the first round's leases did not go back, the second round would block in its first
  // acquire.
  for (int round = 0; round < 2; ++round) {  // the leases of the first round went back
    std::vector<Scanner::Lease<ReadOperation>> reads;
    std::vector<Scanner::Lease<WriteOperation>> writes;
    std::set<const void*> distinct;
    for (std::size_t i = 0; i < Scanner::kReadOperations; ++i) {
      reads.push_back(scanner.AcquireRead());
      distinct.insert(&*reads.back());
    }
    for (std::size_t i = 0; i < Scanner::kWriteOperations; ++i) {
      writes.push_back(scanner.AcquireWrite());
      distinct.insert(&*writes.back());
    }
    // 20 reads and 5 writes at different addresses show that no operation is leased twice at the
    // same time.
    EXPECT_EQ(distinct.size(), 25u);
  }
}

TEST_F(ScannerTest, AnAcquireWaitsUntilALeaseReturns) {
  HookedScanner scanner(settings_, clock_, nullptr);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  std::vector<Scanner::Lease<WriteOperation>> writes;
  // Takes all five write operations, so the waiter below finds the pool empty.
  for (std::size_t i = 0; i < Scanner::kWriteOperations; ++i) {
    writes.push_back(scanner.AcquireWrite());
  }
  std::mutex mu;
  std::vector<std::string> order;
  std::thread waiter([&] {
    const auto lease = scanner.AcquireWrite();
    std::scoped_lock lock(mu);
    order.emplace_back("acquired");
  });
  // Gives a waiter that does not wait the time to show it; the order below is what counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::scoped_lock lock(mu);
    // Recorded before the lease is given back. The waiter can therefore only come first in the
    // list if it obtained an operation without waiting.
    order.emplace_back("returned");
  }
  // Destroying the lease puts its operation back in the pool and wakes the waiter.
  writes.pop_back();
  waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"returned", "acquired"}));
}

TEST_F(ScannerTest, WriteLeasesCarryTheWriteSettingsAndReporter) {
  settings_.write_auto_update_cache = 0;
  settings_.tracking_writes = 3;
  HookedScanner scanner(settings_, clock_, nullptr);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  std::vector<std::string> reported;
  // Installed after Initialize has built the operations, so the reporter can reach them only
  // through AcquireWrite.
  scanner.set_write_reporter([&](const Tag& tag, const ItemRequest&) {
    reported.push_back(std::string(tag.item_id().begin(), tag.item_id().end()));
  });
  const auto tag = UsedTag(scanner, u"A");
  const auto lease = scanner.AcquireWrite();
  EXPECT_FALSE(lease->options().auto_update_cache);
  EXPECT_EQ(lease->options().tracking_writes, 3u);
  lease->Prepare();
  std::vector<ItemRequest> requests(1);
  requests[0].data.value = Variant::I2(1);
  lease->AddTag(tag, requests);
  EXPECT_EQ(lease->Execute(), S_OK);
  // One successful write must produce exactly one report, carrying the tag's full item ID.
  EXPECT_EQ(reported, std::vector<std::string>{"Line1.A"});
}

TEST_F(ScannerTest, ReturnedOperationKeepsNoTag) {
  HookedScanner scanner(settings_, clock_, nullptr);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  // This tag is not registered with the scanner, so once it is moved into the operation no
  // registry entry can keep it alive.
  auto tag = MakeTag(u"A");
  std::weak_ptr<Tag> watch = tag;
  {
    const auto lease = scanner.AcquireRead();
    lease->Prepare();
    std::vector<ItemRequest> requests(1);
    lease->AddTag(std::move(tag), requests);
    lease->Execute();
  }
  // The weak pointer expires only if the returned operation dropped its reference. One left in the
  // pool would keep the tag alive until the next use.
  EXPECT_TRUE(watch.expired());
}

TEST_F(ScannerTest, FactoryFailureFailsInitialize) {
  HookedScanner scanner(settings_, clock_, nullptr);
  scanner.fail_factory = true;
  EXPECT_EQ(scanner.Initialize(), E_OUTOFMEMORY);
}

// --- Running state ---

TEST_F(ScannerTest, StopWithoutDelayStopsAtOnce) {
  // With no delay RequestStop goes straight to StopNow, so the test needs no timers.
  settings_.scanner_stop_delay = 0;
  HookedScanner scanner(settings_, clock_, nullptr);
  EXPECT_EQ(scanner.Start(), S_OK);
  // The second Start succeeds without running the hook again, which is why the count below is 1.
  EXPECT_EQ(scanner.Start(), S_OK);
  EXPECT_EQ(scanner.starts, 1);
  EXPECT_TRUE(scanner.running());
  EXPECT_EQ(scanner.RequestStop(), S_OK);
  EXPECT_EQ(scanner.stops, 1);
  EXPECT_FALSE(scanner.running());
}

TEST_F(ScannerTest, StopFailureKeepsRunning) {
  HookedScanner scanner(settings_, clock_, nullptr);
  // The hook still runs, but its failure must come back from StopNow and leave the running mark
  // set.
  scanner.stop_result = E_FAIL;
  scanner.Start();
  EXPECT_EQ(scanner.StopNow(), E_FAIL);
  EXPECT_TRUE(scanner.running());
}

TEST_F(ScannerTest, DelayedStopRunsOnATimer) {
  settings_.scanner_stop_delay = 10;
  TimerQueue timers;
  HookedScanner scanner(settings_, clock_, &timers);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  scanner.Start();
  EXPECT_EQ(scanner.RequestStop(), S_OK);
  // The first request's timer id is still stored, so this call returns without scheduling another
  // task.
  EXPECT_EQ(scanner.RequestStop(), S_OK);  // the pending stop is kept, not doubled
  scanner.WaitForStops(1);
  // A marker due after any second stop: when it has run, a doubled stop would have too, and the
  // stop task has finished (OnStop counts before the scanner is marked stopped).
  std::promise<void> marker;
  timers.After(std::chrono::milliseconds(50), [&] { marker.set_value(); });
  marker.get_future().wait();
  EXPECT_EQ(scanner.stops, 1);
  EXPECT_FALSE(scanner.running());
}

TEST_F(ScannerTest, StartCancelsAPendingStop) {
  settings_.scanner_stop_delay = 20;
  TimerQueue timers;
  HookedScanner scanner(settings_, clock_, &timers);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  scanner.Start();
  scanner.RequestStop();
  // The scanner is still running, so this Start does not call OnStart again. Its effect is to take
  // the stop timer away and cancel it.
  scanner.Start();
  // Timers run in due order: once this marker has run, the cancelled stop would have too.
  std::promise<void> marker;
  timers.After(std::chrono::milliseconds(60), [&] { marker.set_value(); });
  marker.get_future().wait();
  EXPECT_EQ(scanner.stops, 0);
  EXPECT_TRUE(scanner.running());
  // Two Start calls but one OnStart, since the scanner was never stopped in between.
  EXPECT_EQ(scanner.starts, 1);
}

// --- Threads ---

TEST_F(ScannerTest, ManyThreadsReadAndWriteSharedTags) {
  TimerQueue timers;
  HookedScanner scanner(settings_, clock_, &timers);
  ASSERT_EQ(scanner.Initialize(), S_OK);
  ItemDefinition local = PlainItem();
  local.local = true;
  local.local_value = Variant::I2(0);
  // A keeps one user for the whole test. L is taken up and released by each thread, so its count
  // can reach zero while another thread sweeps.
  std::vector<std::shared_ptr<FakeDriverTag>> tags{UsedTag(scanner, u"A"), MakeTag(u"L", local)};
  ASSERT_EQ(scanner.AddTag(tags[1]), S_OK);

  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        scanner.UseTag(*tags[1]);
        {
          const auto lease = scanner.AcquireRead();
          lease->Prepare();
          std::vector<std::vector<ItemRequest>> requests(tags.size(), std::vector<ItemRequest>(2));
          for (std::size_t i = 0; i < tags.size(); ++i) {
            // The second request asks for the value by property and the first keeps its default.
            // Together they must cost one device read per batch, as the total below shows.
            requests[i][1].property = kPropertyValue;
            lease->AddTag(tags[i], requests[i]);
          }
          EXPECT_EQ(lease->Execute(), S_OK);
        }
        {
          const auto lease = scanner.AcquireWrite();
          lease->Prepare();
          std::vector<std::vector<ItemRequest>> requests(tags.size(), std::vector<ItemRequest>(1));
          for (std::size_t i = 0; i < tags.size(); ++i) {
            // Each value names its thread and round: thread 3 in round 7 writes 3007. The largest,
            // 7049, still fits the 16-bit type of L's local value.
            requests[i][0].data.value = Variant::I4(t * 1000 + round);
            lease->AddTag(tags[i], requests[i]);
          }
          EXPECT_EQ(lease->Execute(), S_OK);
        }
        scanner.ReleaseTag(*tags[1]);
        // Sweeps from several threads overlap with the batches, so the registry lock and the tag
        // locks are taken together under load.
        scanner.SweepIdle();
      }
    });
  }
  // The counters are read only after all threads have ended, so the checks need no lock.
  for (auto& thread : threads) thread.join();
  // 8 threads times 50 rounds gives 400 writes encoded for A, and likewise 400 device reads.
  EXPECT_EQ(tags[0]->encoded.size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(tags[0]->device_reads, kThreads * kRounds);
  // L is local, so its reads are answered without the device however many threads ask.
  EXPECT_EQ(tags[1]->device_reads, 0);
}

}  // namespace
}  // namespace t35
