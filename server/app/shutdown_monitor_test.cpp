#include "server/app/shutdown_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace t35 {
namespace {

using namespace std::chrono_literals;

// Counts the quits posted and keeps the lock count seen by the first.
class QuitProbe {
 public:
  std::function<void()> Callback(const ShutdownMonitor* const* monitor) {
    return [this, monitor] {
      const std::scoped_lock lock(mu_);
      if (posts_++ == 0) {
        count_at_quit_ = (*monitor)->lock_count();
        suspended_at_quit_ = (*monitor)->suspended();
      }
      cv_.notify_all();
    };
  }
  // Waits generously: only the order of events is checked, never how long they took.
  bool WaitForQuit() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [this] { return posts_ > 0; });
  }
  int posts() const {
    const std::scoped_lock lock(mu_);
    return posts_;
  }
  long count_at_quit() const {
    const std::scoped_lock lock(mu_);
    return count_at_quit_;
  }
  bool suspended_at_quit() const {
    const std::scoped_lock lock(mu_);
    return suspended_at_quit_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int posts_ = 0;
  long count_at_quit_ = -1;
  bool suspended_at_quit_ = false;
};

class ShutdownMonitorTest : public ::testing::Test {
 protected:
  void Make(std::chrono::milliseconds timeout) {
    monitor_ = std::make_unique<ShutdownMonitor>(timeout, probe_.Callback(&raw_));
    raw_ = monitor_.get();
  }
  QuitProbe probe_;
  const ShutdownMonitor* raw_ = nullptr;
  std::unique_ptr<ShutdownMonitor> monitor_;
};

TEST_F(ShutdownMonitorTest, QuitIsPostedOnlyAfterTheLastUnlock) {
  Make(200ms);
  EXPECT_EQ(monitor_->Lock(), 1);
  EXPECT_EQ(monitor_->Lock(), 2);
  ASSERT_EQ(monitor_->Start(), S_OK);
  EXPECT_EQ(monitor_->Start(), S_FALSE);
  EXPECT_EQ(monitor_->Unlock(), 1);
  std::this_thread::sleep_for(1s);  // many time-outs: a held lock never lets it quit
  EXPECT_EQ(probe_.posts(), 0);
  EXPECT_FALSE(monitor_->suspended());

  EXPECT_EQ(monitor_->Unlock(), 0);
  ASSERT_TRUE(probe_.WaitForQuit());
  EXPECT_EQ(probe_.count_at_quit(), 0);
  EXPECT_TRUE(probe_.suspended_at_quit());
  monitor_->Stop();
  EXPECT_EQ(probe_.posts(), 1);
}

TEST_F(ShutdownMonitorTest, ALockWithinTheWaitKeepsTheServer) {
  // Long enough that the Lock right after the Unlock always falls within the wait.
  Make(2000ms);
  monitor_->Lock();
  ASSERT_EQ(monitor_->Start(), S_OK);
  monitor_->Unlock();
  monitor_->Lock();  // a client comes back before the time-out
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(probe_.posts(), 0);
  EXPECT_FALSE(monitor_->suspended());

  monitor_->Unlock();
  monitor_->Lock();
  monitor_->Unlock();  // a second drop re-arms the wait; still one quit in the end
  ASSERT_TRUE(probe_.WaitForQuit());
  monitor_->Stop();
  EXPECT_EQ(probe_.posts(), 1);
  EXPECT_EQ(probe_.count_at_quit(), 0);
}

TEST_F(ShutdownMonitorTest, NoQuitBeforeAnyClientNorAfterStop) {
  Make(100ms);
  EXPECT_EQ(monitor_->Unlock(), 0);  // an unbalanced release neither wraps nor counts as a drop
  EXPECT_EQ(monitor_->lock_count(), 0);
  ASSERT_EQ(monitor_->Start(), S_OK);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(probe_.posts(), 0);

  monitor_->Lock();
  monitor_->Unlock();
  monitor_->Stop();  // within the wait: ends the thread without a quit
  EXPECT_EQ(probe_.posts(), 0);
  EXPECT_EQ(monitor_->Start(), S_FALSE);
}

TEST_F(ShutdownMonitorTest, LocksFromManyThreadsBalance) {
  Make(100ms);
  ASSERT_EQ(monitor_->Start(), S_OK);
  monitor_->Lock();
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([this] {
      for (int i = 0; i < 1000; ++i) {
        monitor_->Lock();
        monitor_->Unlock();
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(monitor_->lock_count(), 1);
  EXPECT_EQ(probe_.posts(), 0);
  monitor_->Unlock();
  ASSERT_TRUE(probe_.WaitForQuit());
}

}  // namespace
}  // namespace t35
