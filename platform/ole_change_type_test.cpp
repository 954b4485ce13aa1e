/*
 * Checks OleChangeType with tables of source, target, expected code and expected value, then with
 * a round trip through text. The INSTANTIATE_TEST_SUITE_P tables all feed one TEST_P body, which
 * converts into an output that already holds a marker text, passes the result to ExpectCase and,
 * when the call failed, checks that the marker is still there. PrintTo lets googletest describe a
 * row by its values. A new rule for a single conversion needs only a new row in the matching
 * table.
 */
#include "platform/ole_change_type.h"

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

// Keeps the tables short; it builds text sources, expected texts and the marker in the test body
// alike.
Variant S(const std::string& utf8) { return Variant::StrUtf8(utf8); }

// One row of a table. `hr` is the exact code expected, not just success or failure, so a row tells
// an overflow from a type mismatch.
struct Case {
  Variant src;
  VarType dest;
  HResult hr;
  Variant want;  // checked when hr succeeds
};

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Case; without it a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << DescribeVariant(c.src) << " -> " << VarTypeName(c.dest) << " = " << HResultName(c.hr);
  // Rows that expect a failure carry a placeholder in `want`, which would only mislead in the
  // output.
  if (Succeeded(c.hr)) *os << " " << DescribeVariant(c.want);
}

// Takes the code and the output separately from the row, so the conversion itself stays in the
// test body, where the marker check also needs both.
void ExpectCase(const Case& c, HResult hr, const Variant& out) {
  // Compared as names so that a failure message shows DISP_E_OVERFLOW rather than a bare number.
  EXPECT_EQ(HResultName(hr), HResultName(c.hr));
  // When just one side succeeded, the line above has already reported it, and `out` or `want`
  // holds no meaningful value to compare.
  if (Succeeded(c.hr) && Succeeded(hr)) {
    EXPECT_EQ(out, c.want) << DescribeVariant(out);
  }
}

// Empty because it only binds the parameter type; each table below is instantiated on it under its
// own prefix, which becomes part of the test names.
class OleChangeTypeTest : public testing::TestWithParam<Case> {};

TEST_P(OleChangeTypeTest, Converts) {
  const Case& c = GetParam();
  // The output starts with a text that no row expects, so a call that fails after writing to it is
  // noticed below.
  Variant out = S("untouched");
  const HResult hr = OleChangeType(c.src, c.dest, &out);
  ExpectCase(c, hr, out);
  // Looks at the code actually returned, not the one expected, so the rule that a failure leaves
  // the output as it was is checked even when the row itself is wrong.
  if (Failed(hr)) {
    EXPECT_EQ(out, S("untouched"));
  }
}

// Short names for the codes that fill the tables; rows with a rarer code, such as
// DISP_E_BADVARTYPE or E_INVALIDARG, spell it out.
constexpr HResult kOk = S_OK;
constexpr HResult kOver = DISP_E_OVERFLOW;
constexpr HResult kMismatch = DISP_E_TYPEMISMATCH;
const Variant kNone;  // expected value unused

// Halves go to the even neighbour on both sides of zero: -2.5 has floor -3, which is odd, so it
// becomes -2. For unsigned targets the sign is judged after rounding: -0.5 becomes 0 and fits,
// -0.6 becomes -1 and overflows. Currency rounds on its remainder in ten-thousandths: -25000 is an
// exact half and gives -2, -25001 is past it and gives -3. Going to currency, the product is
// rounded: 0.00125 is 12.5 units and gives 12. NaN and infinity fail the range test and count as
// overflow.
INSTANTIATE_TEST_SUITE_P(RoundHalfToEven, OleChangeTypeTest,
                         testing::Values(Case{Variant::R8(2.5), VT_I4, kOk, Variant::I4(2)},
                                         Case{Variant::R8(3.5), VT_I4, kOk, Variant::I4(4)},
                                         Case{Variant::R8(-2.5), VT_I4, kOk, Variant::I4(-2)},
                                         Case{Variant::R8(-3.5), VT_I2, kOk, Variant::I2(-4)},
                                         Case{Variant::R8(0.5), VT_I1, kOk, Variant::I1(0)},
                                         Case{Variant::R8(2.5000001), VT_I4, kOk, Variant::I4(3)},
                                         Case{Variant::R8(-0.5), VT_UI1, kOk, Variant::UI1(0)},
                                         Case{Variant::R8(-0.6), VT_UI1, kOver, kNone},
                                         Case{Variant::R4(1.5f), VT_I8, kOk, Variant::I8(2)},
                                         Case{Variant::Date(45000.5), VT_I4, kOk,
                                              Variant::I4(45000)},
                                         Case{Variant::Cy(25000), VT_I4, kOk, Variant::I4(2)},
                                         Case{Variant::Cy(35000), VT_I4, kOk, Variant::I4(4)},
                                         Case{Variant::Cy(-25000), VT_I4, kOk, Variant::I4(-2)},
                                         Case{Variant::Cy(-25001), VT_I4, kOk, Variant::I4(-3)},
                                         Case{Variant::R8(0.00125), VT_CY, kOk, Variant::Cy(12)},
                                         Case{Variant::R8(1.23456), VT_CY, kOk, Variant::Cy(12346)},
                                         Case{Variant::R8(std::nan("")), VT_I4, kOver, kNone},
                                         Case{Variant::R8(INFINITY), VT_UI8, kOver, kNone}));

// Pairs the last value that fits with the first that does not. Reals are rounded before the range
// check, so 127.5 becomes 128 and overflows VT_I1 while -128.5 becomes -128 and fits. As a double,
// 2^63 is just past VT_I8, but -2^63 is exactly INT64_MIN. Unsigned sources are compared with the
// maximum before the cast, so UINT64_MAX does not turn into -1. For currency the whole part may
// reach INT64_MAX / 10000 = 922337203685477; one more is refused before multiplying.
INSTANTIATE_TEST_SUITE_P(
    IntegerBounds, OleChangeTypeTest,
    testing::Values(Case{Variant::I8(127), VT_I1, kOk, Variant::I1(127)},
                    Case{Variant::I8(128), VT_I1, kOver, kNone},
                    Case{Variant::I8(-128), VT_I1, kOk, Variant::I1(-128)},
                    Case{Variant::I8(-129), VT_I1, kOver, kNone},
                    Case{Variant::R8(127.5), VT_I1, kOver, kNone},  // rounds to 128
                    Case{Variant::R8(-128.5), VT_I1, kOk, Variant::I1(-128)},
                    Case{Variant::I8(32767), VT_I2, kOk, Variant::I2(32767)},
                    Case{Variant::I8(32768), VT_I2, kOver, kNone},
                    Case{Variant::I8(-32769), VT_I2, kOver, kNone},
                    Case{Variant::I8(INT32_MAX), VT_I4, kOk, Variant::I4(INT32_MAX)},
                    Case{Variant::I8(INT64_C(2147483648)), VT_I4, kOver, kNone},
                    Case{Variant::I8(INT32_MIN), VT_INT, kOk, Variant::Int(INT32_MIN)},
                    Case{Variant::I8(INT64_C(-2147483649)), VT_INT, kOver, kNone},
                    Case{Variant::UI8(UINT64_MAX), VT_I8, kOver, kNone},
                    Case{Variant::UI8(INT64_MAX), VT_I8, kOk, Variant::I8(INT64_MAX)},
                    Case{Variant::R8(9223372036854775808.0), VT_I8, kOver, kNone},
                    Case{Variant::R8(-9223372036854775808.0), VT_I8, kOk, Variant::I8(INT64_MIN)},
                    Case{Variant::I8(255), VT_UI1, kOk, Variant::UI1(255)},
                    Case{Variant::I8(256), VT_UI1, kOver, kNone},
                    Case{Variant::I8(65535), VT_UI2, kOk, Variant::UI2(65535)},
                    Case{Variant::I8(65536), VT_UI2, kOver, kNone},
                    Case{Variant::I4(-1), VT_UI2, kOver, kNone},
                    Case{Variant::I8(UINT32_MAX), VT_UI4, kOk, Variant::UI4(UINT32_MAX)},
                    Case{Variant::I8(INT64_C(4294967296)), VT_UINT, kOver, kNone},
                    Case{Variant::I8(-1), VT_UI8, kOver, kNone},
                    Case{Variant::R8(18446744073709551616.0), VT_UI8, kOver, kNone},
                    Case{Variant::UI4(40000), VT_I2, kOver, kNone},
                    Case{Variant::I8(922337203685477), VT_CY, kOk,
                         Variant::Cy(9223372036854770000)},
                    Case{Variant::I8(922337203685478), VT_CY, kOver, kNone},
                    Case{Variant::R8(1e15), VT_CY, kOver, kNone}));

// Text reaches integers and currency without a double, so INT64_MAX and UINT64_MAX arrive exactly
// and a far-off non-zero digit still breaks a tie. A negative text fits an unsigned type only if
// it rounds to 0: "-0.4" does, "-1" does not. "0.00015" is 1.5 currency units and gives 2. For
// VT_R8, 9007199254740993 lies halfway between two doubles and goes to the even one below; the
// small tail in the next row moves it to the one above. Text that is only partly a number, such as
// "1 2" or "0x10", is a mismatch, not an overflow.
INSTANTIATE_TEST_SUITE_P(
    TextToNumber, OleChangeTypeTest,
    testing::Values(
        Case{S(" 42 "), VT_I4, kOk, Variant::I4(42)},
        Case{S("\t+7\r\n"), VT_I2, kOk, Variant::I2(7)}, Case{S("-7"), VT_I1, kOk, Variant::I1(-7)},
        Case{S("1,234,567"), VT_I4, kOk, Variant::I4(1234567)},
        Case{S("1,234.5"), VT_I4, kOk, Variant::I4(1234)},
        Case{S("2.5"), VT_I4, kOk, Variant::I4(2)}, Case{S("3.5"), VT_I4, kOk, Variant::I4(4)},
        Case{S("-2.5"), VT_I8, kOk, Variant::I8(-2)},
        Case{S("2.50000000000000000000000000000000000000000001"), VT_I4, kOk, Variant::I4(3)},
        Case{S("1.5E+2"), VT_I4, kOk, Variant::I4(150)},
        Case{S("15e-1"), VT_I4, kOk, Variant::I4(2)}, Case{S(".5"), VT_I4, kOk, Variant::I4(0)},
        Case{S("1."), VT_I4, kOk, Variant::I4(1)},
        Case{S("0.000000000000000000000000000000000000000000000000000000001"), VT_UI1, kOk,
             Variant::UI1(0)},
        Case{S("2147483647"), VT_I4, kOk, Variant::I4(INT32_MAX)},
        Case{S("2147483648"), VT_I4, kOver, kNone},
        Case{S("-2147483648"), VT_I4, kOk, Variant::I4(INT32_MIN)},
        Case{S("-2147483649"), VT_I4, kOver, kNone},
        Case{S("9223372036854775807"), VT_I8, kOk, Variant::I8(INT64_MAX)},
        Case{S("9223372036854775808"), VT_I8, kOver, kNone},
        Case{S("-9223372036854775808"), VT_I8, kOk, Variant::I8(INT64_MIN)},
        Case{S("18446744073709551615"), VT_UI8, kOk, Variant::UI8(UINT64_MAX)},
        Case{S("18446744073709551615.5"), VT_UI8, kOver, kNone},
        Case{S("18446744073709551616"), VT_UI8, kOver, kNone},
        Case{S("1e30"), VT_UI8, kOver, kNone}, Case{S("254.5"), VT_UI1, kOk, Variant::UI1(254)},
        Case{S("255.5"), VT_UI1, kOver, kNone}, Case{S("-0"), VT_UI1, kOk, Variant::UI1(0)},
        Case{S("-0.4"), VT_UI2, kOk, Variant::UI2(0)}, Case{S("-1"), VT_UI4, kOver, kNone},
        Case{S("0.1"), VT_R8, kOk, Variant::R8(0.1)},
        Case{S("9007199254740993"), VT_R8, kOk, Variant::R8(9007199254740992.0)},
        Case{S("9007199254740993.00000000000000000000000000000001"), VT_R8, kOk,
             Variant::R8(9007199254740994.0)},
        Case{S("1" + std::string(400, '0')), VT_R8, kOver, kNone},
        Case{S("-1.7976931348623157e308"), VT_R8, kOk, Variant::R8(-DBL_MAX)},
        Case{S("1e309"), VT_R8, kOver, kNone}, Case{S("1e-400"), VT_R8, kOk, Variant::R8(0)},
        Case{S("3.4028234e38"), VT_R4, kOk, Variant::R4(3.4028234e38f)},
        Case{S("1e39"), VT_R4, kOver, kNone}, Case{S("0.1"), VT_R4, kOk, Variant::R4(0.1f)},
        Case{S("1.23456"), VT_CY, kOk, Variant::Cy(12346)},
        Case{S("0.00015"), VT_CY, kOk, Variant::Cy(2)},
        Case{S("922337203685477.5807"), VT_CY, kOk, Variant::Cy(INT64_MAX)},
        Case{S("922337203685477.5808"), VT_CY, kOver, kNone},
        Case{S("-922337203685477.5808"), VT_CY, kOk, Variant::Cy(INT64_MIN)},
        Case{S(""), VT_I4, kMismatch, kNone}, Case{S("   "), VT_R8, kMismatch, kNone},
        Case{S("abc"), VT_I4, kMismatch, kNone}, Case{S("1 2"), VT_I4, kMismatch, kNone},
        Case{S("1e"), VT_R8, kMismatch, kNone}, Case{S("--1"), VT_I4, kMismatch, kNone},
        Case{S(",5"), VT_I4, kMismatch, kNone}, Case{S("1,"), VT_I4, kMismatch, kNone},
        Case{S("1.2.3"), VT_R8, kMismatch, kNone}, Case{S("0x10"), VT_I4, kMismatch, kNone},
        Case{S("1e99999999999999999999"), VT_R8, kOver, kNone},
        Case{S("+"), VT_I4, kMismatch, kNone}));

// True counts as -1 for signed, real, currency and date targets, hence -10000 currency units, but
// gives the target's own maximum for unsigned ones. Towards VT_BOOL nothing is rounded first, so
// 0.25 and a single currency unit are true. Text is first compared with the two words, ignoring
// case and without trimming; what does not match is read as a number. That is why "Truee" is a
// mismatch, while "1e400" is valid number text beyond the double range and overflows.
INSTANTIATE_TEST_SUITE_P(Booleans, OleChangeTypeTest,
                         testing::Values(Case{Variant::Bool(true), VT_I2, kOk, Variant::I2(-1)},
                                         Case{Variant::Bool(true), VT_BSTR, kOk, S("True")},
                                         Case{Variant::Bool(false), VT_BSTR, kOk, S("False")},
                                         Case{Variant::Bool(true), VT_R8, kOk, Variant::R8(-1)},
                                         Case{Variant::Bool(true), VT_CY, kOk, Variant::Cy(-10000)},
                                         Case{Variant::Bool(true), VT_DATE, kOk, Variant::Date(-1)},
                                         Case{Variant::Bool(true), VT_UI1, kOk, Variant::UI1(255)},
                                         Case{Variant::Bool(true), VT_UI2, kOk,
                                              Variant::UI2(65535)},
                                         Case{Variant::Bool(false), VT_UI4, kOk, Variant::UI4(0)},
                                         Case{Variant::I4(7), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{Variant::UI8(0), VT_BOOL, kOk, Variant::Bool(false)},
                                         Case{Variant::R8(0.25), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{Variant::Cy(1), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{S("True"), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{S("fALSE"), VT_BOOL, kOk, Variant::Bool(false)},
                                         Case{S("0"), VT_BOOL, kOk, Variant::Bool(false)},
                                         Case{S("-1"), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{S(" 0.0 "), VT_BOOL, kOk, Variant::Bool(false)},
                                         Case{S("0.001"), VT_BOOL, kOk, Variant::Bool(true)},
                                         Case{S("yes"), VT_BOOL, kMismatch, kNone},
                                         Case{S("Truee"), VT_BOOL, kMismatch, kNone},
                                         Case{S("1e400"), VT_BOOL, kOver, kNone}));

// These rows depend on the order of the checks in OleChangeType. The target type is judged first:
// VT_VARIANT is an unknown type, an array type is a mismatch. VT_EMPTY as target is handled before
// VT_NULL sources are refused, so Null to VT_EMPTY succeeds. The copy for equal types comes before
// the refusal of VT_ERROR, so an error value converts to itself and to no other type but VT_EMPTY.
// As a source, VT_EMPTY acts as zero, false or the empty text.
INSTANTIATE_TEST_SUITE_P(
    EmptyNullError, OleChangeTypeTest,
    testing::Values(Case{Variant(), VT_I4, kOk, Variant::I4(0)},
                    Case{Variant(), VT_BSTR, kOk, S("")},
                    Case{Variant(), VT_BOOL, kOk, Variant::Bool(false)},
                    Case{Variant(), VT_DATE, kOk, Variant::Date(0)},
                    Case{Variant(), VT_NULL, kOk, Variant::Null()},
                    Case{Variant::Null(), VT_NULL, kOk, Variant::Null()},
                    Case{Variant::Null(), VT_EMPTY, kOk, Variant()},
                    Case{Variant::Null(), VT_I4, kMismatch, kNone},
                    Case{Variant::Null(), VT_BSTR, kMismatch, kNone},
                    Case{Variant::I4(3), VT_NULL, kMismatch, kNone},
                    Case{Variant::I4(3), VT_EMPTY, kOk, Variant()},
                    Case{Variant::Error(5), VT_ERROR, kOk, Variant::Error(5)},
                    Case{Variant::Error(5), VT_I4, kMismatch, kNone},
                    Case{Variant::I4(5), VT_ERROR, kMismatch, kNone},
                    Case{Variant::I4(5), VT_VARIANT, DISP_E_BADVARTYPE, kNone},
                    Case{Variant::I4(5), static_cast<VarType>(9), DISP_E_BADVARTYPE, kNone},
                    Case{Variant::I4(5), VT_ARRAY | VT_I4, kMismatch, kNone},
                    Case{Arr(VT_I4, {Variant::I4(1)}), VT_I4, kMismatch, kNone}));

// VT_R8 is written with 15 significant digits, so 0.1 + 0.2 shows as "0.3"; VT_R4 gets 7, so
// 16777216 no longer fits plain form and becomes "1.677722E+07". The switch to exponent form is
// tested on both sides: 123456789012345 and 0.0001 stay plain, 1e15 and 0.00001 do not. A date
// beyond the formatter's range gives E_INVALIDARG, not an overflow. Date text puts the month
// first, and the .75 of 45000.75 is 18:00.
INSTANTIATE_TEST_SUITE_P(
    NumberToText, OleChangeTypeTest,
    testing::Values(Case{Variant::I4(-42), VT_BSTR, kOk, S("-42")},
                    Case{Variant::I8(INT64_MIN), VT_BSTR, kOk, S("-9223372036854775808")},
                    Case{Variant::UI8(UINT64_MAX), VT_BSTR, kOk, S("18446744073709551615")},
                    Case{Variant::R8(0.1), VT_BSTR, kOk, S("0.1")},
                    Case{Variant::R8(0.1 + 0.2), VT_BSTR, kOk, S("0.3")},
                    Case{Variant::R8(1.0 / 3.0), VT_BSTR, kOk, S("0.333333333333333")},
                    Case{Variant::R8(-2.5), VT_BSTR, kOk, S("-2.5")},
                    Case{Variant::R8(100), VT_BSTR, kOk, S("100")},
                    Case{Variant::R8(123456789012345.0), VT_BSTR, kOk, S("123456789012345")},
                    Case{Variant::R8(1e15), VT_BSTR, kOk, S("1E+15")},
                    Case{Variant::R8(1e20), VT_BSTR, kOk, S("1E+20")},
                    Case{Variant::R8(-1.5e100), VT_BSTR, kOk, S("-1.5E+100")},
                    Case{Variant::R8(0.0001), VT_BSTR, kOk, S("0.0001")},
                    Case{Variant::R8(0.00001), VT_BSTR, kOk, S("1E-05")},
                    Case{Variant::R8(999999999999999.9), VT_BSTR, kOk, S("1E+15")},
                    Case{Variant::R8(-0.0), VT_BSTR, kOk, S("0")},
                    Case{Variant::R8(std::nan("")), VT_BSTR, kOk, S("NaN")},
                    Case{Variant::R8(-INFINITY), VT_BSTR, kOk, S("-Infinity")},
                    Case{Variant::R4(0.1f), VT_BSTR, kOk, S("0.1")},
                    Case{Variant::R4(1234567.0f), VT_BSTR, kOk, S("1234567")},
                    Case{Variant::R4(16777216.0f), VT_BSTR, kOk, S("1.677722E+07")},
                    Case{Variant::Cy(15000), VT_BSTR, kOk, S("1.5")},
                    Case{Variant::Cy(-1), VT_BSTR, kOk, S("-0.0001")},
                    Case{Variant::Cy(INT64_MIN), VT_BSTR, kOk, S("-922337203685477.5808")},
                    Case{Variant::Date(45000.75), VT_BSTR, kOk, S("3/15/2023 6:00:00 PM")},
                    Case{Variant::Date(1e10), VT_BSTR, E_INVALIDARG, kNone},
                    Case{S("3/15/2023 6:00:00 PM"), VT_DATE, kOk, Variant::Date(45000.75)},
                    Case{S("15.3.2023"), VT_DATE, kMismatch, kNone}));

// Only finite values can overflow VT_R4; infinity carries over. UINT64_MAX has no exact float and
// is rounded to the nearest one. The date rows mark both ends of the range: 2958465 is the last
// day and -657434 the first. In a negative OLE date the fraction still counts forward as time of
// day, so -657434.5 is noon of that first day and valid, while -657435 is the day before and
// overflows.
INSTANTIATE_TEST_SUITE_P(
    RealsAndDates, OleChangeTypeTest,
    testing::Values(Case{Variant::R4(0.5f), VT_R8, kOk, Variant::R8(0.5)},
                    Case{Variant::R8(1e39), VT_R4, kOver, kNone},
                    Case{Variant::R8(-1e39), VT_R4, kOver, kNone},
                    Case{Variant::R8(INFINITY), VT_R4, kOk, Variant::R4(INFINITY)},
                    Case{Variant::UI8(UINT64_MAX), VT_R4, kOk, Variant::R4(1.8446744e19f)},
                    Case{Variant::Cy(15000), VT_R8, kOk, Variant::R8(1.5)},
                    Case{Variant::I4(2958465), VT_DATE, kOk, Variant::Date(2958465)},
                    Case{Variant::I4(2958466), VT_DATE, kOver, kNone},
                    Case{Variant::R8(-657434.5), VT_DATE, kOk, Variant::Date(-657434.5)},
                    Case{Variant::R8(-657435), VT_DATE, kOver, kNone},
                    Case{Variant::Date(2.5), VT_R8, kOk, Variant::R8(2.5)}));

// Text the formatter writes reads back as the same value.
TEST(ChangeTypeTest, TextRoundTrips) {
  // The reals are picked so that 15 digits (VT_R8) or 7 digits (VT_R4) identify them. A value such
  // as 1.0 / 3.0 would not belong here: it is written as 0.333333333333333 and reads back as a
  // different double. The dates cover both ends of the range, day zero, a time without a day and a
  // negative date with a fraction.
  const std::vector<Variant> values = {
      Variant::I1(INT8_MIN),     Variant::I2(-32768),
      Variant::I4(INT32_MIN),    Variant::I8(INT64_MIN),
      Variant::UI1(255),         Variant::UI2(65535),
      Variant::UI4(UINT32_MAX),  Variant::UI8(UINT64_MAX),
      Variant::Int(-5),          Variant::UInt(5),
      Variant::R8(0.1),          Variant::R8(-123.456e-200),
      Variant::R8(1.5e300),      Variant::R8(12345678.9),
      Variant::R4(3.402823e38f), Variant::R4(-1.175494e-38f),
      Variant::R4(0.3f),         Variant::Cy(INT64_MAX),
      Variant::Cy(-123456),      Variant::Bool(true),
      Variant::Bool(false),      Variant::Date(-657434),
      Variant::Date(2958465),    Variant::Date(-1.25),
      Variant::Date(0.5),        Variant::Date(0),
      Variant::Date(45000.75),
  };
  for (const Variant& v : values) {
    Variant text;
    // ASSERT ends the test at the first failure, since `text` would then hold nothing worth
    // reading back.
    ASSERT_EQ(OleChangeType(v, VT_BSTR, &text), S_OK) << DescribeVariant(v);
    Variant back;
    // The type to return to comes from the value itself, so a new entry in the list needs no other
    // change.
    ASSERT_EQ(OleChangeType(text, v.vt(), &back), S_OK) << DescribeVariant(text);
    EXPECT_EQ(back, v) << DescribeVariant(text);
  }
}

}  // namespace
}  // namespace t35
