/*
 * Keeps the first posted quit request under a mutex and hands it to waiters through a condition
 * variable.
 */
#include "server/app/quit_event.h"

#include <csignal>

namespace t35 {

std::string QuitRequest::Describe() const {
  if (reason == Reason::kIdle) return "no client";
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

void QuitEvent::Post(QuitRequest request) {
  const std::scoped_lock lock(mu_);
  if (request_) return;
  request_ = request;
  cv_.notify_all();
}

QuitRequest QuitEvent::Wait() {
  std::unique_lock lock(mu_);
  // The request is never cleared, so a Post made before Wait is not lost: the predicate already
  // holds.
  cv_.wait(lock, [this] { return request_.has_value(); });
  return *request_;
}

std::optional<QuitRequest> QuitEvent::posted() const {
  const std::scoped_lock lock(mu_);
  return request_;
}

}  // namespace t35
