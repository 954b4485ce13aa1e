// Time: FILETIME values (100 ns ticks since 1601-01-01 UTC) and a clock interface with a
// real and a fake implementation, so that tests never sleep. Clocks are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace t35 {

using FileTime = std::uint64_t;

// Ticks between 1601-01-01 and 1970-01-01.
inline constexpr FileTime kFileTimeUnixEpoch = 116444736000000000ull;

FileTime ToFileTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromFileTime(FileTime ft);
// OLE Automation date (days since 1899-12-30, fraction = time of day, see platform/ole_date.h)
// of a FILETIME, and back; a date outside the FILETIME range (or NaN) clamps to its ends.
double FileTimeToOleDate(FileTime ft);
FileTime OleDateToFileTime(double date);
// ISO 8601 UTC with milliseconds, "2026-12-16T10:00:00.000Z"; times before 1970 show as the
// Unix epoch.
std::string FormatUtcTime(FileTime ft);

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time, for timestamps.
  virtual FileTime Now() = 0;
  // Monotonic time in milliseconds, for timeouts and suspensions.
  virtual std::int64_t SteadyMs() = 0;
  // Waits (or, in a fake clock, advances time by) `ms` milliseconds.
  virtual void SleepMs(std::int64_t ms) = 0;
};

class SystemClock final : public Clock {
 public:
  FileTime Now() override;
  std::int64_t SteadyMs() override;
  void SleepMs(std::int64_t ms) override;
  static SystemClock& Instance();
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(FileTime start = kFileTimeUnixEpoch) : now_(start) {}
  FileTime Now() override;
  std::int64_t SteadyMs() override;
  void SleepMs(std::int64_t ms) override;  // advances time, never blocks
  void Advance(std::int64_t ms) { SleepMs(ms); }

 private:
  std::mutex mu_;
  FileTime now_;                // guarded by mu_
  std::int64_t steady_ms_ = 0;  // guarded by mu_
};

}  // namespace t35
