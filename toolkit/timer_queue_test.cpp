// Timers: due order, periodic tasks, cancelling (from outside and from inside a task), shutdown.
// Nothing here measures time: tests wait for tasks and check the order they ran in.
#include "toolkit/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace t35 {
namespace {

using std::chrono::milliseconds;

TEST(TimerQueueTest, DueTasksRunInDueOrder) {
  TimerQueue timers;
  std::vector<std::string> order;  // written on the timer thread only
  std::promise<void> done;
  timers.After(milliseconds(300), [&] {
    order.emplace_back("third");
    done.set_value();
  });
  timers.After(milliseconds(100), [&] { order.emplace_back("first"); });
  timers.After(milliseconds(200), [&] { order.emplace_back("second"); });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(TimerQueueTest, EveryRepeatsUntilCancelledFromInside) {
  TimerQueue timers;
  int runs = 0;  // the timer thread's
  std::atomic<TimerQueue::TimerId> id{0};
  std::promise<bool> cancelled;
  id = timers.Every(milliseconds(1), [&] {
    if (++runs != 3) return;
    while (id == 0) std::this_thread::yield();
    cancelled.set_value(timers.Cancel(id));
  });
  EXPECT_TRUE(cancelled.get_future().get());
  // Timers run in due order: once this one has run, a run after the cancel would have too.
  std::promise<int> later;
  timers.After(milliseconds(20), [&] { later.set_value(runs); });
  EXPECT_EQ(later.get_future().get(), 3);
}

TEST(TimerQueueTest, CancelWaitsForARunningTask) {
  TimerQueue timers;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  const auto id = timers.After(milliseconds(0), [&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    release.set_value();
  });
  timers.Cancel(id);
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(TimerQueueTest, CancelledTaskNeverRuns) {
  TimerQueue timers;
  std::atomic<bool> ran{false};
  const auto id = timers.After(milliseconds(30), [&] { ran = true; });
  EXPECT_TRUE(timers.Cancel(id));
  EXPECT_FALSE(timers.Cancel(id));
  EXPECT_FALSE(timers.Cancel(0));  // no timer, and nothing to wait for
  std::promise<void> marker;
  timers.After(milliseconds(60), [&] { marker.set_value(); });
  marker.get_future().wait();
  EXPECT_FALSE(ran);
}

TEST(TimerQueueTest, ShutdownDropsTimersAndRefusesNewOnes) {
  TimerQueue timers;
  std::atomic<bool> ran{false};
  timers.After(milliseconds(10'000), [&] { ran = true; });
  timers.Shutdown();
  EXPECT_EQ(timers.After(milliseconds(0), [] {}), 0u);
  EXPECT_EQ(timers.Every(milliseconds(1), [] {}), 0u);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace t35
