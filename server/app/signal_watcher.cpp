#include "server/app/signal_watcher.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace t35 {

sigset_t QuitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void BlockQuitSignals() {
  const sigset_t signals = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(sigset_t signals, std::function<void(int)> on_signal)
    : signals_(signals), on_signal_(std::move(on_signal)) {}

SignalWatcher::~SignalWatcher() { Stop(); }

HResult SignalWatcher::Start() {
  if (started_) return S_FALSE;
  // std::thread reports a thread it cannot make only by throwing.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  started_ = true;
  return S_OK;
}

void SignalWatcher::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void SignalWatcher::Run() {
  constexpr long kNanosPerMilli = 1000000;
  const timespec period{0, static_cast<long>(kPollPeriod.count()) * kNanosPerMilli};
  while (!stopping_) {
    const int signal = sigtimedwait(&signals_, nullptr, &period);
    if (signal > 0) on_signal_(signal);
    // A time-out (EAGAIN) or an interruption (EINTR) just looks at the stop flag again.
  }
}

}  // namespace t35
