/*
 * Checks Conversion first on its own and then inside a Data Access group. Table-driven cases
 * configure a fresh object through its setters and compare one converted value in each direction;
 * further tests cover arrays, failures, defaults and refused ranges. The last test attaches a
 * conversion to an item and watches which device values the group reports, which shows the
 * engineering range at work in the deadband.
 */
#include "server/engine/conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolkit/da_test_support.h"
#include "toolkit/group.h"

namespace t35 {
namespace {

// Initialized by position: kind, raw low and high, engineering low and high, clamp mode, then the
// clamp range, which matters for mode 2 alone.
struct Params {
  std::int32_t kind;
  double raw_low, raw_high, eu_low, eu_high;
  std::int32_t clamp_mode;
  double clamp_low = 0.0, clamp_high = 1.0;
};

// A conversion set up through its setters; each must succeed.
void Configure(const Params& s, Conversion& c) {
  EXPECT_EQ(c.SetKind(s.kind), S_OK);
  EXPECT_EQ(c.SetClampMode(s.clamp_mode), S_OK);
  EXPECT_EQ(c.SetRawRange(s.raw_low, s.raw_high), S_OK);
  EXPECT_EQ(c.SetEngineeringRange(s.eu_low, s.eu_high), S_OK);
  // In the other modes the object keeps its default clamp range, which those modes do not read.
  if (s.clamp_mode == 2) {
    EXPECT_EQ(c.SetClampRange(s.clamp_low, s.clamp_high), S_OK);
  }
}

// One read conversion; the name goes into the failure trace.
struct Case {
  std::string name;
  Params setup;
  Variant in;
  double engineering;  // ToEngineering(in)
};

TEST(ConversionTest, ToEngineeringScalesAndClamps) {
  const Params linear{1, 0, 10000, 0, 100, 0};
  const Params inverted{1, 0, 10000, 100, 0, 0};
  // Inverted and clamped to 0..100: raw 12000 maps to -20 and is cut to 0, raw -500 maps to 105
  // and is cut to 100. This fails if the bounds are not put in order before clamping.
  const Params inverted_clamped{1, 0, 10000, 100, 0, 1};
  const Params clamped{1, 0, 100, 0, 10, 1};
  const Params root{2, 0, 100, 0, 10, 1};
  // The clamp range 2..8 is narrower than the engineering range 0..10: raw 90 maps to 9 and is cut
  // to 8, raw 10 maps to 1 and is raised to 2.
  const Params clamp_range{1, 0, 100, 0, 10, 2, 2.0, 8.0};
  const Params none_clamped{0, 0, 10000, 0, 1, 1};
  const std::vector<Case> cases = {
      {"linear", linear, Variant::I2(2500), 25.0},
      {"linear from text", linear, Variant::StrUtf8("5000"), 50.0},
      {"linear unclamped above", linear, Variant::I4(12000), 120.0},
      {"square root", root, Variant::I2(25), 5.0},
      {"inverted low end", inverted, Variant::I2(0), 100.0},
      {"inverted high end", inverted, Variant::I2(10000), 0.0},
      {"inverted clamped low end", inverted_clamped, Variant::I2(0), 100.0},
      {"inverted clamped beyond", inverted_clamped, Variant::I4(12000), 0.0},
      {"inverted clamped below", inverted_clamped, Variant::I4(-500), 100.0},
      {"clamp above", clamped, Variant::I2(150), 10.0},
      {"clamp below", clamped, Variant::I2(-20), 0.0},
      {"clamp range above", clamp_range, Variant::I2(90), 8.0},
      {"clamp range below", clamp_range, Variant::I2(10), 2.0},
      {"clamp range inside", clamp_range, Variant::I2(50), 5.0},
      {"kind 0 clamps to the default range", none_clamped, Variant::I2(7), 1.0},
      {"boolean true counts as 1", linear, Variant::Bool(true), 0.01},
      {"boolean false counts as 0", linear, Variant::Bool(false), 0.0},
      {"unknown kind passes", {7, 0, 10000, 0, 100, 0}, Variant::I2(7), 7.0},
      {"unknown clamp mode does not clamp", {1, 0, 100, 0, 10, 9}, Variant::I2(150), 15.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conversion;
    Configure(c.setup, conversion);
    Variant out;
    ASSERT_EQ(conversion.ToEngineering(c.in, &out), S_OK);
    // An assertion, because r8() below is meaningful only for a VT_R8 result, even where the input
    // was an integer, text or boolean.
    ASSERT_EQ(out.vt(), VT_R8);
    EXPECT_DOUBLE_EQ(out.r8(), c.engineering);
  }
}

// Most setups here have clamp mode 1 on, so a result outside the raw range proves that writes
// ignore it: 20 on a 0..10 scale gives raw 200 although the raw range ends at 100.
TEST(ConversionTest, ToRawInvertsWithoutClamping) {
  struct RawCase {
    std::string name;
    Params setup;
    Variant in;
    double raw;
  };
  const std::vector<RawCase> cases = {
      {"linear", {1, 0, 10000, 0, 100, 1}, Variant::I2(50), 5000.0},
      {"square root", {2, 0, 100, 0, 10, 1}, Variant::R8(5), 25.0},
      {"no clamp on writes", {1, 0, 100, 0, 10, 1}, Variant::I2(20), 200.0},
      {"inverted", {1, 0, 10000, 100, 0, 1}, Variant::I2(25), 7500.0},
      {"kind 0 passes", {0, 0, 10000, 0, 1, 1}, Variant::I2(7), 7.0},
      // Writes take the ordinary VARIANT rule: true is -1.
      {"boolean true is -1", {1, 0, 10000, 0, 100, 1}, Variant::Bool(true), -100.0},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conversion;
    Configure(c.setup, conversion);
    Variant out;
    ASSERT_EQ(conversion.ToRaw(c.in, &out), S_OK);
    ASSERT_EQ(out.vt(), VT_R8);
    EXPECT_DOUBLE_EQ(out.r8(), c.raw);
  }
}

// Takes an array to engineering units and back in the same variant. The last element does not
// survive the trip: 20000 maps to 200, is clamped to 100, and returns as 10000.
TEST(ConversionTest, ArraysConvertElementByElementKeepingTheirLowerBound) {
  Conversion conversion;
  Configure({1, 0, 10000, 0, 100, 1}, conversion);
  SafeArray raw;
  raw.element_type = VT_I2;
  // A lower bound other than 0 shows that it is carried over and not reset.
  raw.lower_bound = 3;
  raw.elements = {Variant::I2(0), Variant::I2(2500), Variant::I2(20000)};
  Variant value = Variant::Array(raw);
  ASSERT_EQ(conversion.ToEngineering(value, &value), S_OK);  // in place
  ASSERT_EQ(value.vt(), VT_ARRAY | VT_R8);
  EXPECT_EQ(value.array().lower_bound, 3);
  ASSERT_EQ(value.array().elements.size(), 3u);
  EXPECT_DOUBLE_EQ(value.array().elements[1].r8(), 25.0);
  EXPECT_DOUBLE_EQ(value.array().elements[2].r8(), 100.0);  // clamped

  ASSERT_EQ(conversion.ToRaw(value, &value), S_OK);
  EXPECT_EQ(value.array().lower_bound, 3);
  EXPECT_DOUBLE_EQ(value.array().elements[1].r8(), 2500.0);
  EXPECT_DOUBLE_EQ(value.array().elements[2].r8(), 10000.0);
}

TEST(ConversionTest, AValueThatDoesNotConvertFailsAndLeavesTheOutputAlone) {
  Conversion conversion;
  Configure({1, 0, 10000, 0, 100, 1}, conversion);
  SafeArray mixed;
  mixed.element_type = VT_VARIANT;
  // The first element converts and the second does not, so the failure comes after part of the
  // array is done.
  mixed.elements = {Variant::I2(1), Variant::StrUtf8("pump"), Variant::I2(2)};
  const std::vector<Variant> inputs = {Variant::StrUtf8("pump"), Variant::Array(mixed)};
  for (const Variant& in : inputs) {
    SCOPED_TRACE(DescribeVariant(in));
    // A marker value of another type; finding it intact afterwards proves that nothing partial was
    // written.
    Variant out = Variant::I4(42);
    EXPECT_TRUE(Failed(conversion.ToEngineering(in, &out)));
    EXPECT_TRUE(Failed(conversion.ToRaw(in, &out)));
    EXPECT_EQ(out, Variant::I4(42));
  }
  EXPECT_EQ(conversion.ToEngineering(Variant::I2(1), nullptr), E_INVALIDARG);
}

TEST(ConversionTest, NewObjectsHoldTheDefaultsAndSettersRefuseDegenerateRanges) {
  Conversion c;
  EXPECT_EQ(c.kind(), 0);
  EXPECT_EQ(c.clamp_mode(), 1);
  EXPECT_EQ(c.raw_low(), 0.0);
  EXPECT_EQ(c.raw_high(), 10000.0);
  EXPECT_EQ(c.eu_low(), 0.0);
  EXPECT_EQ(c.eu_high(), 1.0);
  EXPECT_EQ(c.clamp_low(), 0.0);
  EXPECT_EQ(c.clamp_high(), 1.0);

  EXPECT_EQ(c.SetRawRange(5, 5), E_INVALIDARG);
  EXPECT_EQ(c.SetEngineeringRange(-1, -1), E_INVALIDARG);
  EXPECT_EQ(c.SetClampRange(5, 5), E_INVALIDARG);
  EXPECT_EQ(c.SetClampRange(6, 5), E_INVALIDARG);
  // Comparisons with NaN are false, so this passes only while the setter tests for high above low
  // and not for the opposite.
  EXPECT_EQ(c.SetClampRange(0, NAN), E_INVALIDARG);
  EXPECT_EQ(c.raw_high(), 10000.0);  // pairs unchanged
  EXPECT_EQ(c.eu_high(), 1.0);
  EXPECT_EQ(c.clamp_low(), 0.0);
  EXPECT_EQ(c.clamp_high(), 1.0);

  EXPECT_EQ(c.SetEngineeringRange(100, 0), S_OK);  // inverted is allowed
  EXPECT_EQ(c.eu_low(), 100.0);
  EXPECT_EQ(c.eu_high(), 0.0);
  // Kinds are stored unchecked, and the getter returns the number as given.
  EXPECT_EQ(c.SetKind(-3), S_OK);
  EXPECT_EQ(c.kind(), -3);
}

// A group's percent deadband is a share of the item's engineering range (here 100 down to 0,
// inverted), never of its raw range (0..10000), and values are compared in engineering units.
TEST(ConversionTest, PercentDeadbandMeasuresTheEngineeringRange) {
  testing::DaRig rig;
  auto conversion = std::make_shared<Conversion>();
  Configure(Params{1, 0, 10000, 100, 0, 1}, *conversion);
  ItemDefinition level = testing::Definition(VT_R8, testing::kReadWrite);
  // The device holds a 16-bit integer while clients ask for a double, so the conversion sits
  // between the two types.
  level.device_type = VT_I2;
  level.conversion_on = true;
  level.conversion = conversion;
  // Builds the branch and leaf that give the item its ID Plant.Level, the name under which the
  // rig's device is set below.
  auto plant = std::make_shared<Node>(NodeKind::kBranch);
  plant->set_name(u"Plant");
  ASSERT_EQ(rig.space.AddChildBranch(*rig.space.root(), plant), S_OK);
  auto leaf = std::make_shared<testing::ItemLeaf>(level);
  leaf->set_name(u"Level");
  ASSERT_EQ(rig.space.AddChildLeaf(*plant, leaf), S_OK);

  // Raw values measured against this band of 10 would report the step of 900 below, and
  // engineering values measured against 10 % of the raw range, 1000, would never report the step
  // to 39.
  auto group = rig.AddGroup(GroupSpec{u"g", true, 0, 10.0f});  // 10 % of 100: 10 units
  testing::AddItems(*group, {u"Plant.Level"});
  // Puts one raw value on the device, runs a group update and returns the changes it produced.
  const auto raw = [&](std::int16_t v) {
    rig.device.Set(u"Plant.Level", DataValue{Variant::I2(v), kQualityGood, 0});
    group->Update();
    return rig.TakeChanges();
  };
  auto changes = raw(5000);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].items[0].data.value, Variant::R8(50));
  EXPECT_TRUE(raw(5900).empty());  // 41: 9 units from the 50 last sent
  // This is 18 units from the unsent 41 but 9 from the 50 last sent; a suppressed value does not
  // move the reference.
  EXPECT_TRUE(raw(4100).empty());  // 59
  changes = raw(6100);             // 39: 11 units
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].items[0].data.value, Variant::R8(39));
}

}  // namespace
}  // namespace t35
