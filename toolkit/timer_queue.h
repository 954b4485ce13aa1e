// Timed tasks of the engine (the idle-tag sweep, the delayed scanner stop, group updates, the
// background poll): one thread runs each task when it is due, in due order. Tasks must be short;
// long work is handed to a task pool.
// Threads: every call is thread-safe. Cancel waits for a task that is running at that moment,
// except when called from that task itself. Lock order: the queue's lock is never held while a
// task runs, so tasks may schedule and cancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace t35 {

class TimerQueue {
 public:
  using TimerId = std::uint64_t;  // 0 is never a timer

  TimerQueue();
  // Shutdown.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `task` once, `delay` from now. 0 when the queue is shut down.
  TimerId After(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `task` every `period` (the first run one period from now) until cancelled; a run that
  // overruns its period delays the next run instead of piling runs up. A period below 1 ms runs
  // every 1 ms. 0 when the queue is shut down.
  TimerId Every(std::chrono::milliseconds period, std::function<void()> task);
  // True when the timer existed (it will not run again). Waits for a run in progress unless
  // called from the timer thread.
  bool Cancel(TimerId id);
  // Drops every timer and joins the thread; later calls schedule nothing.
  void Shutdown();

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds period{0};  // 0: once
    std::function<void()> task;
  };
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<TimerId, Timer> timers_;  // guarded by mu_
  TimerId next_id_ = 1;              // guarded by mu_
  TimerId running_ = 0;              // guarded by mu_: the timer whose task runs now
  bool stopping_ = false;            // guarded by mu_
  std::thread::id thread_id_;        // guarded by mu_: the timer thread, set when it starts
  std::thread thread_;
};

}  // namespace t35
