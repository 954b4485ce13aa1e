#include "server/engine/alarm_definition.h"

#include <cmath>
#include <limits>

namespace t35 {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

}  // namespace

std::uint32_t AlarmDefinition::update_rate_ms() const {
  const double ms = update_period * kMillisecondsPerSecond;
  // Checked before the cast: a double outside the target's range (or NaN) is undefined to convert.
  if (!(ms > 0.0)) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (ms >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(std::trunc(ms));
}

}  // namespace t35
