#include "platform/termios_speed.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

// Both directions, across the table from its slowest rate to its fastest; rates and constants
// outside it have no counterpart.
TEST(TermiosSpeed, RatesAndConstantsMapBothWays) {
  struct Case {
    std::uint32_t baud;
    speed_t speed;
  };
  const Case cases[] = {{50, B50},         {300, B300},        {9600, B9600},
                        {19200, B19200},   {115200, B115200},  {230400, B230400},
                        {921600, B921600}, {2000000, B2000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(TermiosSpeed(c.baud), c.speed);
    EXPECT_EQ(BaudOfTermiosSpeed(c.speed), c.baud);
  }
  EXPECT_EQ(TermiosSpeed(0), std::nullopt);
  EXPECT_EQ(TermiosSpeed(12345), std::nullopt);
  EXPECT_EQ(BaudOfTermiosSpeed(B0), std::nullopt);
}

}  // namespace
}  // namespace t35
