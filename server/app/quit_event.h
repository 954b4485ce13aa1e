// The quit of the server process: posted by SIGINT or SIGTERM (through the signal watcher) or by
// the shutdown monitor, and waited for by the main thread, which then shuts the server down. The
// first post decides the reason; later posts are ignored.
// Threads: Post from any thread; Wait from the main thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace t35 {

struct QuitRequest {
  enum class Reason { kSignal, kIdle };
  Reason reason = Reason::kIdle;
  int signal = 0;  // the signal's number for kSignal

  // "SIGTERM", "SIGINT", "no client" for the trace.
  std::string Describe() const;
};

class QuitEvent {
 public:
  void Post(QuitRequest request);
  // Blocks until a quit is posted; returns the first one.
  QuitRequest Wait();
  std::optional<QuitRequest> posted() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<QuitRequest> request_;  // guarded by mu_
};

}  // namespace t35
