/*
 * Converts between the chrono system clock, FILETIME ticks and OLE dates, and implements the real
 * and the fake clock. The tick count is the common form: chrono times are shifted by the Unix
 * epoch, while OLE dates are split into whole days and a fraction of a day. The fake clock moves
 * its wall and steady time together under one mutex; the real one keeps no state of its own.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

#include "platform/ole_date.h"

namespace t35 {

namespace {
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr FileTime kTicksPerDay = 86400ull * kTicksPerSecond;
// Days between 1601-01-01 and the OLE date epoch 1899-12-30.
constexpr std::int64_t kOleEpochDays = 109205;
constexpr double kTicksPerDayReal = static_cast<double>(kTicksPerDay);
}  // namespace

// Times before 1970 give negative ticks; the unsigned addition wraps back to the right value, so
// one second before the epoch is kFileTimeUnixEpoch - 10,000,000.
FileTime ToFileTime(std::chrono::system_clock::time_point t) {
  const auto ticks =
      std::chrono::duration_cast<
          std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(t.time_since_epoch())
          .count();
  return kFileTimeUnixEpoch + static_cast<FileTime>(ticks);
}

std::chrono::system_clock::time_point FromFileTime(FileTime ft) {
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max() / 100;
  constexpr auto kMax = static_cast<FileTime>(kMaxTicks);
  // Subtracting the smaller value from the larger keeps the unsigned difference from wrapping. The
  // cap comes before the cast to the clock's unit, which multiplies by 100 and would overflow
  // otherwise.
  const std::int64_t ticks =
      ft >= kFileTimeUnixEpoch
          ? static_cast<std::int64_t>(std::min(ft - kFileTimeUnixEpoch, kMax))
          : -static_cast<std::int64_t>(std::min(kFileTimeUnixEpoch - ft, kMax));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>(ticks)));
}

double FileTimeToOleDate(FileTime ft) {
  // Six hours into day 109204, whole is -1 and fraction 0.25, so the result is -1.25.
  const auto whole = static_cast<std::int64_t>(ft / kTicksPerDay) - kOleEpochDays;
  const double fraction = static_cast<double>(ft % kTicksPerDay) / kTicksPerDayReal;
  // Before 1899-12-30 the time of day counts away from zero.
  return whole < 0 ? static_cast<double>(whole) - fraction : static_cast<double>(whole) + fraction;
}

FileTime OleDateToFileTime(double date) {
  if (std::isnan(date)) return 0;
  const double linear = OleDateToLinearDays(date);
  const double whole = std::floor(linear) + static_cast<double>(kOleEpochDays);
  if (whole < 0) return 0;
  // Both bounds are checked before the cast, since converting an out-of-range double to an integer
  // is undefined. The last, partial day of the range clamps too, which leaves room for the
  // fraction added below.
  if (whole >= static_cast<double>(std::numeric_limits<FileTime>::max() / kTicksPerDay))
    return std::numeric_limits<FileTime>::max();
  const double fraction = linear - std::floor(linear);
  // Rounds to the nearest tick; a fraction that rounds up to a full day simply carries into the
  // next one.
  return static_cast<FileTime>(whole) * kTicksPerDay +
         static_cast<FileTime>(std::floor(fraction * kTicksPerDayReal + 0.5));
}

std::string FormatUtcTime(FileTime ft) {
  constexpr FileTime kTicksPerMs = 10'000;
  const FileTime since = ft > kFileTimeUnixEpoch ? ft - kFileTimeUnixEpoch : 0;
  const auto secs = static_cast<std::time_t>(since / static_cast<FileTime>(kTicksPerSecond));
  const auto ms = static_cast<unsigned>((since % kTicksPerSecond) / kTicksPerMs);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return stamp;
}

FileTime SystemClock::Now() { return ToFileTime(std::chrono::system_clock::now()); }

std::int64_t SystemClock::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemClock::SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SystemClock& SystemClock::Instance() {
  static SystemClock clock;
  return clock;
}

FileTime FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

std::int64_t FakeClock::SteadyMs() {
  std::lock_guard lock(mu_);
  return steady_ms_;
}

void FakeClock::SleepMs(std::int64_t ms) {
  // Zero and negative waits are ignored, so fake time never runs backwards.
  if (ms <= 0) return;
  std::lock_guard lock(mu_);
  steady_ms_ += ms;
  now_ += static_cast<FileTime>(ms) * 10'000;
}

}  // namespace t35
