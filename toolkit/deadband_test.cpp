/*
 * Runs a table of value pairs through BeyondBand and compares each verdict with the expected one.
 * The rows reach both the direct comparison of two real scalars and the longer route that converts
 * other values to arrays of reals first.
 */
#include "toolkit/deadband.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace t35 {
namespace {

Variant R8Array(std::vector<double> values) {
  SafeArray array{VT_R8, 0, 1, {}};
  for (double v : values) array.elements.push_back(Variant::R8(v));
  return Variant::Array(std::move(array));
}

TEST(Deadband, MeasuresEachElementAgainstTheBand) {
  struct Case {
    std::string name;
    Variant before;
    Variant now;
    double band;
    bool beyond;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The measure is strict: 10 to 11 with band 1 moves by exactly the band and stays within. The
  // two equal texts still expect true, because they do not convert to numbers and no element is
  // compared.
  const std::vector<Case> cases = {
      {"real within", Variant::R8(10.0), Variant::R8(10.5), 1.0, false},
      {"real on the edge", Variant::R8(10.0), Variant::R8(11.0), 1.0, false},
      {"real beyond", Variant::R8(10.0), Variant::R8(11.5), 1.0, true},
      {"real falling beyond", Variant::R8(10.0), Variant::R8(8.0), 1.0, true},
      {"nan never moves", Variant::R8(nan), Variant::R8(5.0), 1.0, false},
      {"integers within", Variant::I4(10), Variant::I2(11), 1.0, false},
      {"integers beyond", Variant::I4(10), Variant::I4(12), 1.0, true},
      {"float and real beyond", Variant::R4(1.0f), Variant::R8(3.0), 1.0, true},
      {"array within", R8Array({1, 2}), R8Array({1.5, 2.5}), 1.0, false},
      {"one element beyond", R8Array({1, 2}), R8Array({1, 4}), 1.0, true},
      {"lengths differ", R8Array({1, 2}), R8Array({1}), 1.0, true},
      {"empty measures as zero", Variant(), Variant::R8(0.5), 1.0, false},
      {"empty to beyond zero", Variant(), Variant::R8(2.0), 1.0, true},
      {"text has no numbers", Variant::StrUtf8("a"), Variant::StrUtf8("a"), 1.0, true},
  };
  for (const Case& c : cases) {
    // The name is printed on failure, and EXPECT lets the remaining rows run.
    EXPECT_EQ(BeyondBand(c.before, c.now, c.band), c.beyond) << c.name;
  }
}

}  // namespace
}  // namespace t35
