#include "platform/clock.h"

#include <thread>

namespace t35 {

namespace {
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr double kTicksPerDay = 86400.0 * kTicksPerSecond;
// Days between 1601-01-01 and the OLE date epoch 1899-12-30.
constexpr double kOleEpochDays = 109205.0;
}  // namespace

FileTime ToFileTime(std::chrono::system_clock::time_point t) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
          t.time_since_epoch())
          .count();
  return kFileTimeUnixEpoch + static_cast<FileTime>(ticks);
}

std::chrono::system_clock::time_point FromFileTime(FileTime ft) {
  const auto ticks = static_cast<std::int64_t>(ft - kFileTimeUnixEpoch);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>(ticks)));
}

double FileTimeToOleDate(FileTime ft) {
  return static_cast<double>(ft) / kTicksPerDay - kOleEpochDays;
}

FileTime OleDateToFileTime(double date) {
  return static_cast<FileTime>((date + kOleEpochDays) * kTicksPerDay + 0.5);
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
  if (ms <= 0) return;
  std::lock_guard lock(mu_);
  steady_ms_ += ms;
  now_ += static_cast<FileTime>(ms) * 10'000;
}

}  // namespace t35
