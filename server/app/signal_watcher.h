// SIGINT and SIGTERM as requests to quit. BlockQuitSignals blocks them in the calling thread;
// every thread started afterwards inherits the mask, so neither signal ends the process in the
// middle of a write or runs a handler on some engine thread. The watcher's own thread takes them
// with sigtimedwait and hands each to its callback; Stop ends it within one poll period.
// Threads: BlockQuitSignals on the main thread before any other thread exists; Start and Stop on
// one thread; the callback runs on the watcher's thread and must not call Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/hresult.h"

namespace t35 {

// SIGINT and SIGTERM.
sigset_t QuitSignals();
// Blocks QuitSignals in the calling thread (and so in the threads it starts from now on).
void BlockQuitSignals();

class SignalWatcher {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{100};

  SignalWatcher(sigset_t signals, std::function<void(int signal)> on_signal);
  ~SignalWatcher();  // Stop
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Starts watching: S_OK; S_FALSE (and nothing done) when started before; E_FAIL when the thread
  // cannot be made. The signals must be blocked in every thread of the process, or one may end it.
  HResult Start();
  // Idempotent; a signal that arrives afterwards stays pending.
  void Stop();

 private:
  void Run();

  const sigset_t signals_;
  const std::function<void(int)> on_signal_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::thread thread_;
};

}  // namespace t35
