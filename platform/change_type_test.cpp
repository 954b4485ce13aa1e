/*
 * Checks the change rules mainly through a table: each row gives a source, a destination type,
 * options and the expected outcome, and one parameterized body runs them all. Separate tests cover
 * what a row cannot express: null pointers, sharing of the array storage, and a source that is
 * also the output.
 */
#include "platform/change_type.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/testing/variant_values.h"

namespace t35 {
namespace {

using test_support::Arr;

Variant S(const std::string& utf8) { return Variant::StrUtf8(utf8); }

constexpr HResult kOk = S_OK;
constexpr HResult kOver = DISP_E_OVERFLOW;
constexpr HResult kMismatch = DISP_E_TYPEMISMATCH;
// Fills the last column of rows that expect a failure, where the test body never reads it.
const Variant kNone;  // expected value unused

// ---- the engine's rules ----

struct RuleCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  Variant src;
  VarType dest;
  ChangeOptions options;
  HResult hr;
  // Compared only when hr is a success code.
  Variant want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name as the
// parameter instead of dumping the bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ChangeTypeRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(ChangeTypeRuleTest, Changes) {
  const RuleCase& c = GetParam();
  // A recognisable starting value, so that a failing change which wrote anything to the output
  // would be noticed.
  Variant out = S("untouched");
  const HResult hr = ChangeType(&c.src, c.dest, &out, c.options);
  // Compares names rather than numbers so that a mismatch is readable in the log.
  EXPECT_EQ(HResultName(hr), HResultName(c.hr));
  // Branches on the expected code, not the returned one, so a row that wrongly succeeds or fails
  // is also checked against the output it should have left.
  if (Succeeded(c.hr)) {
    EXPECT_EQ(out, c.want) << DescribeVariant(out);
  } else {
    EXPECT_EQ(out, S("untouched"));
  }
}

constexpr ChangeOptions kPlain{};
constexpr ChangeOptions kBoolAsOne{.boolean_as_one = true};

// An otherwise ordinary VT_I4 array whose dimension count alone makes it unacceptable, both to a
// scalar and to its own array type.
Variant TwoDimensional() {
  SafeArray a;
  a.element_type = VT_I4;
  a.dimensions = 2;
  a.elements = {Variant::I4(1), Variant::I4(2)};
  return Variant::Array(std::move(a));
}

// Rows ending in "precheck" repeat a range rule through an array route, to show that elements are
// checked like scalars. Some overflows come from the OLE coercion instead: VT_I4 70000 to VT_I2
// passes PreCheck, which does not compare signed types with each other. In
// "scalar_to_array_rounds" 2.5 becomes 2, since halves round to the even number. In
// "array_to_scalar" the lower bound is 3, yet the result is "7", the first stored element. The
// dimension rows spell out the numeric code, pinning its value and not just its name.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChangeTypeRuleTest,
    testing::Values(
        RuleCase{"two_dimensions", TwoDimensional(), VT_I4, kPlain, MakeHResult(0x80020008u),
                 kNone},
        RuleCase{"two_dimensions_to_array", TwoDimensional(), VT_ARRAY | VT_I4, kPlain,
                 MakeHResult(0x80020008u), kNone},
        RuleCase{"i1_negative_to_ui1", Variant::I1(-1), VT_UI1, kPlain, kOver, kNone},
        RuleCase{"i2_negative_to_ui4", Variant::I2(-5), VT_UI4, kPlain, kOver, kNone},
        RuleCase{"i4_negative_to_ui2", Variant::I4(-1), VT_UI2, kPlain, kOver, kNone},
        RuleCase{"ui1_200_to_i1", Variant::UI1(200), VT_I1, kPlain, kOver, kNone},
        RuleCase{"ui1_127_to_i1", Variant::UI1(127), VT_I1, kPlain, kOk, Variant::I1(127)},
        RuleCase{"ui2_40000_to_i2", Variant::UI2(40000), VT_I2, kPlain, kOver, kNone},
        RuleCase{"ui2_32767_to_i2", Variant::UI2(32767), VT_I2, kPlain, kOk, Variant::I2(32767)},
        RuleCase{"ui2_128_to_i1", Variant::UI2(128), VT_I1, kPlain, kOver, kNone},
        RuleCase{"ui4_40000_to_i2", Variant::UI4(40000), VT_I2, kPlain, kOver, kNone},
        RuleCase{"ui4_big_to_i4", Variant::UI4(2147483648u), VT_I4, kPlain, kOver, kNone},
        RuleCase{"ui4_max_i4_to_i4", Variant::UI4(2147483647u), VT_I4, kPlain, kOk,
                 Variant::I4(INT32_MAX)},
        RuleCase{"ui4_128_to_i1", Variant::UI4(128), VT_I1, kPlain, kOver, kNone},
        RuleCase{"bool_to_i2", Variant::Bool(true), VT_I2, kPlain, kOk, Variant::I2(-1)},
        RuleCase{"bool_to_text", Variant::Bool(true), VT_BSTR, kPlain, kOk, S("True")},
        RuleCase{"scalar_to_array", Variant::I4(5), VT_ARRAY | VT_I2, kPlain, kOk,
                 Arr(VT_I2, {Variant::I2(5)})},
        RuleCase{"scalar_to_array_rounds", Variant::R8(2.5), VT_ARRAY | VT_I4, kPlain, kOk,
                 Arr(VT_I4, {Variant::I4(2)})},
        RuleCase{"scalar_to_array_overflow", Variant::I4(70000), VT_ARRAY | VT_I2, kPlain, kOver,
                 kNone},
        RuleCase{"scalar_to_array_precheck", Variant::I4(-1), VT_ARRAY | VT_UI2, kPlain, kOver,
                 kNone},
        RuleCase{"scalar_to_variant_array", S("x"), VT_ARRAY | VT_VARIANT, kPlain, kOk,
                 Arr(VT_VARIANT, {S("x")})},
        RuleCase{"scalar_to_array_of_empty", Variant::I4(1), VT_ARRAY | VT_EMPTY, kPlain,
                 DISP_E_BADVARTYPE, kNone},
        RuleCase{"array_to_scalar", Arr(VT_I4, {Variant::I4(7), Variant::I4(8)}, 3), VT_BSTR,
                 kPlain, kOk, S("7")},
        RuleCase{"variant_array_to_scalar", Arr(VT_VARIANT, {S("12"), Variant::R8(1)}), VT_I2,
                 kPlain, kOk, Variant::I2(12)},
        RuleCase{"array_to_scalar_precheck", Arr(VT_UI4, {Variant::UI4(40000)}), VT_I2, kPlain,
                 kOver, kNone},
        RuleCase{"empty_array_to_scalar", Arr(VT_I4, {}), VT_I4, kPlain, DISP_E_BADINDEX, kNone},
        RuleCase{"array_to_array", Arr(VT_I2, {Variant::I2(1), Variant::I2(-2)}, -2),
                 VT_ARRAY | VT_R8, kPlain, kOk, Arr(VT_R8, {Variant::R8(1), Variant::R8(-2)}, -2)},
        RuleCase{"empty_array_to_array", Arr(VT_I2, {}, 5), VT_ARRAY | VT_BSTR, kPlain, kOk,
                 Arr(VT_BSTR, {}, 5)},
        RuleCase{"array_first_failure",
                 Arr(VT_I4, {Variant::I4(1), Variant::I4(70000), Variant::I4(2)}), VT_ARRAY | VT_I2,
                 kPlain, kOver, kNone},
        RuleCase{"array_element_precheck", Arr(VT_UI4, {Variant::UI4(3000000000u)}),
                 VT_ARRAY | VT_I4, kPlain, kOver, kNone},
        RuleCase{"array_text_mismatch", Arr(VT_BSTR, {S("1"), S("x")}), VT_ARRAY | VT_I4, kPlain,
                 kMismatch, kNone},
        RuleCase{"bool_as_one_i2", Variant::Bool(true), VT_I2, kBoolAsOne, kOk, Variant::I2(1)},
        RuleCase{"bool_as_one_text", Variant::Bool(true), VT_BSTR, kBoolAsOne, kOk, S("1")},
        RuleCase{"bool_as_one_false", Variant::Bool(false), VT_R8, kBoolAsOne, kOk, Variant::R8(0)},
        RuleCase{"bool_as_one_ui1", Variant::Bool(true), VT_UI1, kBoolAsOne, kOk, Variant::UI1(1)},
        RuleCase{"bool_as_one_bool", Variant::Bool(true), VT_BOOL, kBoolAsOne, kOk,
                 Variant::Bool(true)},
        RuleCase{"bool_as_one_array", Arr(VT_BOOL, {Variant::Bool(true), Variant::Bool(false)}),
                 VT_ARRAY | VT_I4, kBoolAsOne, kOk, Arr(VT_I4, {Variant::I4(1), Variant::I4(0)})},
        RuleCase{"bool_array_plain", Arr(VT_BOOL, {Variant::Bool(true)}), VT_ARRAY | VT_I4, kPlain,
                 kOk, Arr(VT_I4, {Variant::I4(-1)})}),
    [](const testing::TestParamInfo<RuleCase>& param) { return std::string(param.param.name); });

// Each pointer is null in turn while the other is valid, so neither check can hide behind the
// other.
TEST(ChangeTypeTest, MissingSourceOrDestinationIsInvalidArgument) {
  Variant out;
  const Variant src = Variant::I4(1);
  EXPECT_EQ(ChangeType(nullptr, VT_I4, &out), E_INVALIDARG);
  EXPECT_EQ(ChangeType(&src, VT_I4, nullptr), E_INVALIDARG);
}

TEST(ChangeTypeTest, ArrayOfRequestedTypeIsSharedUnchanged) {
  const Variant src = Arr(VT_I4, {Variant::I4(1), Variant::I4(2)}, 7);
  Variant out;
  ASSERT_EQ(ChangeType(&src, VT_ARRAY | VT_I4, &out), S_OK);
  // Compares addresses, not contents: the output must refer to the very same array object, which
  // an element-by-element rebuild would not give even though its values were equal.
  EXPECT_EQ(&out.array(), &src.array());
}

// Passes one variable as source and output, first for a scalar and then for an array. Both work
// only if the source is fully read before the output is written; the array case would break if
// elements were stored into the output while later ones were still to be read. The spaces around
// 12 also show that the text coercion tolerates them.
TEST(ChangeTypeTest, ChangesInPlace) {
  Variant v = S(" 12 ");
  ASSERT_EQ(ChangeType(&v, VT_I2, &v), S_OK);
  EXPECT_EQ(v, Variant::I2(12));
  v = Arr(VT_I2, {Variant::I2(3)});
  ASSERT_EQ(ChangeType(&v, VT_ARRAY | VT_BSTR, &v), S_OK);
  EXPECT_EQ(v, Arr(VT_BSTR, {S("3")}));
}

}  // namespace
}  // namespace t35
