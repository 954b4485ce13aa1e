/*
 * Checks the time conversions at exact dates, at their limits and in round trips, then the
 * arithmetic of the fake clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace t35 {
namespace {

constexpr FileTime kTicksPerDay = 864'000'000'000ull;
constexpr FileTime kOleEpoch = 109205 * kTicksPerDay;  // 1899-12-30

struct DateCase {
  FileTime ft;
  double date;
};

class FileTimeOleDateTest : public testing::TestWithParam<DateCase> {};

// Exact comparison of doubles works here because the cases use whole days, halves and quarters,
// which binary fractions hold without rounding.
TEST_P(FileTimeOleDateTest, ConvertsBothWays) {
  EXPECT_EQ(FileTimeToOleDate(GetParam().ft), GetParam().date);
  EXPECT_EQ(OleDateToFileTime(GetParam().date), GetParam().ft);
}

INSTANTIATE_TEST_SUITE_P(Dates, FileTimeOleDateTest,
                         testing::Values(DateCase{kOleEpoch, 0},
                                         DateCase{kFileTimeUnixEpoch, 25569},
                                         DateCase{kOleEpoch + kTicksPerDay / 2, 0.5},
                                         // 1899-12-29 06:00: the time of day counts away from zero.
                                         DateCase{kOleEpoch - kTicksPerDay * 3 / 4, -1.25},
                                         DateCase{kOleEpoch - kTicksPerDay, -1},
                                         DateCase{0, -109205}));

TEST(ClockTest, OleDateKeepsMillisecondsAndClampsOutOfRange) {
  const FileTime ft = kFileTimeUnixEpoch + 1'700'000'000'123ull * 10'000;
  const FileTime back = OleDateToFileTime(FileTimeToOleDate(ft));
  // The date is about 45,245, where neighbouring doubles lie 2^-37 of a day apart, roughly 6
  // ticks. The exact tick can therefore be lost, but the millisecond cannot.
  EXPECT_LT(back > ft ? back - ft : ft - back, 10'000u);  // within a millisecond
  EXPECT_EQ(OleDateToFileTime(NAN), 0u);
  // -200000 + 109205 is still negative, so this date lies before 1601.
  EXPECT_EQ(OleDateToFileTime(-200000), 0u);
  EXPECT_EQ(OleDateToFileTime(1e300), std::numeric_limits<FileTime>::max());
}

TEST(ClockTest, SystemTimeRoundTripsThroughFileTime) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(ToFileTime(t), kFileTimeUnixEpoch + 17'000'000'000'000'000ull);
  EXPECT_EQ(FromFileTime(ToFileTime(t)), t);
  // Far outside the clock's range: saturates instead of overflowing.
  EXPECT_GT(FromFileTime(std::numeric_limits<FileTime>::max()), t);
}

TEST(ClockTest, FakeClockAdvancesWithoutSleeping) {
  FakeClock clock(kOleEpoch);
  clock.SleepMs(1500);
  clock.Advance(500);
  // A negative wait must change nothing: the total stays 1500 + 500 = 2000 ms, and wall time moves
  // by the same amount at 10,000 ticks per millisecond.
  clock.SleepMs(-5);
  EXPECT_EQ(clock.SteadyMs(), 2000);
  EXPECT_EQ(clock.Now(), kOleEpoch + 2000 * 10'000);
}

}  // namespace
}  // namespace t35
