#include "toolkit/timer_queue.h"

#include <algorithm>
#include <utility>

namespace t35 {

namespace {
constexpr std::chrono::milliseconds kMinPeriod{1};
}  // namespace

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Shutdown(); }

TimerQueue::TimerId TimerQueue::After(std::chrono::milliseconds delay, std::function<void()> task) {
  std::scoped_lock lock(mu_);
  if (stopping_) return 0;
  const TimerId id = next_id_++;
  timers_[id] = Timer{std::chrono::steady_clock::now() + std::max(delay, {}),
                      std::chrono::milliseconds{0}, std::move(task)};
  wake_.notify_one();
  return id;
}

TimerQueue::TimerId TimerQueue::Every(std::chrono::milliseconds period,
                                      std::function<void()> task) {
  period = std::max(period, kMinPeriod);
  std::scoped_lock lock(mu_);
  if (stopping_) return 0;
  const TimerId id = next_id_++;
  timers_[id] = Timer{std::chrono::steady_clock::now() + period, period, std::move(task)};
  wake_.notify_one();
  return id;
}

bool TimerQueue::Cancel(TimerId id) {
  if (id == 0) return false;  // never a timer (and running_ is 0 while nothing runs)
  std::unique_lock lock(mu_);
  const bool existed = timers_.erase(id) > 0;
  if (std::this_thread::get_id() != thread_id_) {
    done_.wait(lock, [&] { return running_ != id; });
  }
  return existed;
}

void TimerQueue::Shutdown() {
  {
    std::scoped_lock lock(mu_);
    stopping_ = true;
    timers_.clear();
    if (std::this_thread::get_id() == thread_id_) return;  // a task cannot join its own thread
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerQueue::Run() {
  std::unique_lock lock(mu_);
  thread_id_ = std::this_thread::get_id();
  while (!stopping_) {
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // Earliest due first; equal due times in the order they were scheduled (by id).
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
      return a.second.due < b.second.due;
    });
    if (next->second.due > std::chrono::steady_clock::now()) {
      // A copy: a Cancel while this thread waits erases the timer that `next` points at.
      const auto due_at = next->second.due;
      wake_.wait_until(lock, due_at);
      continue;
    }
    const TimerId id = next->first;
    const std::chrono::milliseconds period = next->second.period;
    const auto due = next->second.due;
    // The task runs from a local copy, so a Cancel from inside it may drop the timer at once.
    std::function<void()> task =
        period.count() == 0 ? std::move(next->second.task) : next->second.task;
    if (period.count() == 0) timers_.erase(next);
    running_ = id;
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the queue's lock is taken again
    lock.lock();
    running_ = 0;
    if (period.count() != 0) {
      const auto it = timers_.find(id);
      if (it != timers_.end()) {
        // An overrun delays the next run rather than piling runs up.
        const auto now = std::chrono::steady_clock::now();
        it->second.due = std::max(due + period, now);
      }
    }
    done_.notify_all();
  }
}

}  // namespace t35
