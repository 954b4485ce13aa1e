/*
 * Two clocks run side by side: Sent moves the moment the line falls idle, Await moves the
 * exchange's deadline, and NextReadWaitMs caps a read by both.
 */
#include "server/snp/exchange_timer.h"

#include <algorithm>
#include <limits>

namespace t35 {

ExchangeTimer::ExchangeTimer(Clock& clock, const LineSettings& settings,
                             std::uint32_t read_timeout_ms)
    : clock_(clock),
      settings_(settings),
      read_timeout_ms_(read_timeout_ms),
      line_free_ms_(clock.SteadyMs()),
      deadline_ms_(line_free_ms_) {}

void ExchangeTimer::Sent(std::size_t bytes) {
  line_free_ms_ = std::max(line_free_ms_, clock_.SteadyMs()) + TransmitTimeMs(settings_, bytes);
}

void ExchangeTimer::Await(std::size_t bytes) {
  // Sent must come before Await, or the request's own time is missing from the deadline. With 200
  // ms still to send, a 1000 ms timeout and a 100 ms reply, the deadline is 1300 ms from now.
  const std::int64_t start = std::max({deadline_ms_, line_free_ms_, clock_.SteadyMs()});
  deadline_ms_ = start + read_timeout_ms_ + TransmitTimeMs(settings_, bytes);
}

std::uint32_t ExchangeTimer::NextReadWaitMs() const {
  const std::int64_t now = clock_.SteadyMs();
  if (now >= deadline_ms_) return 0;
  // Once the line is free the second term is 0, not negative, so the wait never drops below the
  // read timeout before the deadline cuts it.
  const std::int64_t wait = read_timeout_ms_ + std::max<std::int64_t>(0, line_free_ms_ - now);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(
      {wait, deadline_ms_ - now, std::numeric_limits<std::uint32_t>::max()}));
}

}  // namespace t35
