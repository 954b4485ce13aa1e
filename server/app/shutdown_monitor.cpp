/*
 * Counts locks in an atomic and lets one thread decide when an idle server ends. Unlock signals a
 * drop to 0 through flags under mu_, and Run waits on them, restarting its time-out with each new
 * drop. Stop uses the same condition variable, so it cuts either wait short.
 */
#include "server/app/shutdown_monitor.h"

#include <system_error>
#include <utility>

namespace t35 {

ShutdownMonitor::ShutdownMonitor(std::chrono::milliseconds timeout, std::function<void()> post_quit)
    : timeout_(timeout), post_quit_(std::move(post_quit)) {}

ShutdownMonitor::~ShutdownMonitor() { Stop(); }

long ShutdownMonitor::Lock() { return count_.fetch_add(1) + 1; }

long ShutdownMonitor::Unlock() {
  long before = count_.load();
  // A failed exchange reloads the count into before, so the zero test runs again on the fresh
  // value and racing releases cannot take the count below 0.
  do {
    if (before == 0) return 0;
  } while (!count_.compare_exchange_weak(before, before - 1));
  if (before == 1) {
    const std::scoped_lock lock(mu_);
    activity_ = true;
    event_ = true;
    cv_.notify_all();
  }
  return before - 1;
}

bool ShutdownMonitor::suspended() const {
  const std::scoped_lock lock(mu_);
  return suspended_;
}

HResult ShutdownMonitor::Start() {
  {
    const std::scoped_lock lock(mu_);
    if (thread_.joinable() || stopping_) return S_FALSE;
  }
  // std::thread reports a thread it cannot make only by throwing.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  return S_OK;
}

void ShutdownMonitor::Stop() {
  {
    const std::scoped_lock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ShutdownMonitor::Run() {
  std::unique_lock lock(mu_);
  const auto signalled = [this] { return event_ || stopping_; };
  for (;;) {
    cv_.wait(lock, signalled);
    if (stopping_) return;
    event_ = false;
    // Every drop to 0 within the time-out starts the wait again.
    for (;;) {
      activity_ = false;
      const bool again = cv_.wait_for(lock, timeout_, signalled);
      if (stopping_) return;
      if (!again) break;
      event_ = false;
    }
    if (!activity_ && count_.load() == 0) {
      suspended_ = true;
      // The count is read again after suspended_ is set, to catch a lock taken between the first
      // check and the flag.
      if (count_.load() == 0) break;
      suspended_ = false;
    }
  }
  lock.unlock();
  post_quit_();
}

}  // namespace t35
