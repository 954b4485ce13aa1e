// The lock count of the server process and the monitor that ends an idle server. Every object a
// client holds counts as a lock (an OPC UA session is one); when the count drops to 0 the monitor
// waits for the shutdown time-out, starting the wait again whenever the count drops to 0 within
// it, and then, if no client took a lock meanwhile, suspends the server (new clients are to be
// refused from then on) and posts the quit. A lock taken in that last moment resumes the server
// and the monitor waits for the count to drop again. A process that never had a client is not
// ended: the monitor first waits for a drop to 0.
//
// Threads: Lock and Unlock from any thread (they take only the monitor's own mutex); Start and
// Stop from one thread. The quit callback runs on the monitor's thread, once at most, and must
// not call Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/hresult.h"

namespace t35 {

class ShutdownMonitor {
 public:
  static constexpr std::chrono::milliseconds kShutdownTimeout{5000};

  ShutdownMonitor(std::chrono::milliseconds timeout, std::function<void()> post_quit);
  ~ShutdownMonitor();  // Stop
  ShutdownMonitor(const ShutdownMonitor&) = delete;
  ShutdownMonitor& operator=(const ShutdownMonitor&) = delete;

  // The lock count after the change. Unlock at 0 leaves the count at 0 (a release that was never
  // taken must not keep the process alive for ever) and returns 0.
  long Lock();
  long Unlock();
  long lock_count() const { return count_.load(); }
  // True from the moment the monitor decides to quit, unless a lock came in time to keep it.
  bool suspended() const;

  // Starts the monitor's thread. S_OK; S_FALSE (and nothing done) when started or stopped before;
  // E_FAIL when the thread cannot be made.
  HResult Start();
  // Ends the thread without posting the quit (when it has not been posted yet) and joins it.
  // Idempotent.
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds timeout_;
  const std::function<void()> post_quit_;
  std::atomic<long> count_{0};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool event_ = false;      // guarded by mu_; set when the count drops to 0, cleared when taken
  bool activity_ = false;   // guarded by mu_; set when the count drops to 0
  bool suspended_ = false;  // guarded by mu_
  bool stopping_ = false;   // guarded by mu_
  std::thread thread_;
};

}  // namespace t35
