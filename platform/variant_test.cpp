/*
 * Pins three behaviours of Variant: copies share one array until a write through mutable_array(),
 * equality takes in type, value and array bounds, and DescribeVariant gives an exact text.
 * IntArray builds the three-element VT_I4 array that each test uses, varying only its lower bound.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

Variant IntArray(std::int32_t lower_bound) {
  SafeArray a;
  a.element_type = VT_I4;
  a.lower_bound = lower_bound;
  a.elements = {Variant::I4(1), Variant::I4(2), Variant::I4(3)};
  return Variant::Array(std::move(a));
}

TEST(VariantTest, CopiesShareAnArrayUntilOneWrites) {
  const Variant original = IntArray(-1);
  Variant copy = original;
  // Addresses are compared because equal contents would also pass if the copy had been a deep one.
  EXPECT_EQ(&copy.array(), &original.array());
  copy.mutable_array().elements[0] = Variant::I4(99);
  EXPECT_NE(&copy.array(), &original.array());
  EXPECT_EQ(original.array().elements[0], Variant::I4(1));
  EXPECT_EQ(copy.array().elements[0], Variant::I4(99));
  // A sole owner writes in place.
  const SafeArray* before = &copy.array();
  copy.mutable_array().elements[1] = Variant::I4(7);
  EXPECT_EQ(&copy.array(), before);
}

TEST(VariantTest, EqualityComparesTypeValueAndBounds) {
  EXPECT_EQ(Variant::I4(5), Variant::I4(5));
  EXPECT_NE(Variant::I4(5), Variant::Int(5));
  // True is stored as -1, so both sides carry the same number and only the type separates them.
  EXPECT_NE(Variant::I2(-1), Variant::Bool(true));
  EXPECT_EQ(Variant::Bool(true).int_value(), kVariantTrue);
  EXPECT_NE(IntArray(0), IntArray(1));
  EXPECT_EQ(IntArray(4), IntArray(4));
  EXPECT_EQ(Variant::StrUtf8("\xE2\x82\xAC"), Variant::Str(u"\u20AC"));
  EXPECT_EQ(Variant(), Variant());
  EXPECT_NE(Variant(), Variant::Null());
}

TEST(VariantTest, DescribesValuesForLogs) {
  EXPECT_EQ(DescribeVariant(Variant::I4(42)), "VT_I4 42");
  EXPECT_EQ(DescribeVariant(Variant::UI8(UINT64_MAX)), "VT_UI8 18446744073709551615");
  // The range shown is inclusive: lower bound 1 with three elements ends at 1 + 3 - 1 = 3.
  EXPECT_EQ(DescribeVariant(IntArray(1)), "VT_ARRAY|VT_I4 [1..3]{VT_I4 1,VT_I4 2,VT_I4 3}");
  EXPECT_EQ(DescribeVariant(Variant::StrUtf8("a")), "VT_BSTR \"a\"");
  EXPECT_EQ(VarTypeName(static_cast<VarType>(0x99)), "VT_0x0099");
}

}  // namespace
}  // namespace t35
