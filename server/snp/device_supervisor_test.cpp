/*
 * Drives DeviceSupervisor on a fake clock through suspension and recovery, a success that clears
 * the count, and a suspension time of 0.
 */
#include "server/snp/device_supervisor.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

TEST(DeviceSupervisorTest, SuspendsAfterMaximumFailuresAndNeedsThemAgainAfterwards) {
  FakeClock clock;
  DeviceSupervisor s(clock);
  s.Configure(3, 5000);
  s.ReportResult(true);
  s.ReportResult(true);
  EXPECT_TRUE(s.IsAvailable());
  s.ReportResult(true);
  EXPECT_FALSE(s.IsAvailable());
  // The clock has not moved since the third failure, so this lands exactly on the deadline, where
  // the device is still suspended; one more millisecond frees it.
  clock.Advance(5000);
  EXPECT_FALSE(s.IsAvailable());
  clock.Advance(1);
  EXPECT_TRUE(s.IsAvailable());
  EXPECT_EQ(s.failure_count(), 0u);
  // One failure after a suspension does not suspend again; three do.
  s.ReportResult(true);
  EXPECT_TRUE(s.IsAvailable());
  s.ReportResult(true);
  s.ReportResult(true);
  EXPECT_FALSE(s.IsAvailable());
}

TEST(DeviceSupervisorTest, SuccessClearsTheCount) {
  FakeClock clock;
  DeviceSupervisor s(clock);
  s.Configure(2, 1000);
  s.ReportResult(true);
  s.ReportResult(false);
  s.ReportResult(true);
  EXPECT_TRUE(s.IsAvailable());
  EXPECT_EQ(s.failure_count(), 1u);
}

TEST(DeviceSupervisorTest, ZeroSuspensionTimeNeverSuspends) {
  FakeClock clock;
  DeviceSupervisor s(clock);
  s.Configure(1, 0);
  for (int i = 0; i < 100; ++i) s.ReportResult(true);
  EXPECT_TRUE(s.IsAvailable());
  // With no suspension time the failures are not even counted, though the limit is 1.
  EXPECT_EQ(s.failure_count(), 0u);
}

}  // namespace
}  // namespace t35
