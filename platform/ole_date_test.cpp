/*
 * Checks formatting, parsing and the linear day scale against fixed dates. One table runs in both
 * directions, from number to text and back, while a second feeds the parser accepted and refused
 * spellings. The plain tests cover rounding, the range limits and dates before the epoch.
 */
#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/text.h"

namespace t35 {
namespace {

struct DateText {
  double date;
  const char* text;
};

// Empty fixture that ties the parameter type to the suite, so the table can be instantiated
// separately.
class OleDateFormatTest : public testing::TestWithParam<DateText> {};

TEST_P(OleDateFormatTest, FormatsAndReadsBack) {
  const DateText& c = GetParam();
  std::u16string text;
  ASSERT_TRUE(FormatOleDate(c.date, &text));
  EXPECT_EQ(Utf16ToUtf8(text), c.text);
  // NaN equals nothing, so a parser that returned true without writing the result would fail the
  // comparison.
  double back = NAN;
  ASSERT_TRUE(ParseOleDate(text, &back));
  // Exact equality works because the table's times are whole seconds over 86400, the same quotient
  // the parser forms.
  EXPECT_EQ(back, c.date);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, OleDateFormatTest,
    testing::Values(DateText{0, "12:00:00 AM"}, DateText{0.5, "12:00:00 PM"},
                    DateText{1, "12/31/1899"}, DateText{2.5, "1/1/1900 12:00:00 PM"},
                    DateText{-1.25, "12/29/1899 6:00:00 AM"}, DateText{-1, "12/29/1899"},
                    DateText{36526, "1/1/2000"}, DateText{45000.75, "3/15/2023 6:00:00 PM"},
                    DateText{-657434, "1/1/0100"},
                    DateText{2958465 + 86399.0 / 86400, "12/31/9999 11:59:59 PM"},
                    DateText{45000 + 3723.0 / 86400, "3/15/2023 1:02:03 AM"}));

TEST(OleDateTest, FormatRoundsToTheSecondAndRefusesOutOfRange) {
  std::u16string text;
  // 0.4 seconds rounds down to midnight, so the time is dropped; 0.6 seconds below rounds up to
  // one second.
  ASSERT_TRUE(FormatOleDate(1 + 0.4 / 86400, &text));
  EXPECT_EQ(Utf16ToUtf8(text), "12/31/1899");
  ASSERT_TRUE(FormatOleDate(0.6 / 86400, &text));
  EXPECT_EQ(Utf16ToUtf8(text), "12:00:01 AM");
  // The value is within the valid range but less than 0.01 seconds before midnight, so the year
  // check after rounding has to refuse it.
  EXPECT_FALSE(FormatOleDate(2958465.9999999, &text));  // rounds into the year 10000
  EXPECT_FALSE(FormatOleDate(2958466, &text));
  EXPECT_FALSE(FormatOleDate(-657435, &text));
  EXPECT_FALSE(FormatOleDate(NAN, &text));
}

// The date field is compared only when ok is true; the refused rows carry a placeholder 0.
struct ParseCase {
  const char* text;
  bool ok;
  double date;
};

class OleDateParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(OleDateParseTest, Parses) {
  const ParseCase& c = GetParam();
  double date = NAN;
  EXPECT_EQ(ParseOleDate(Utf8ToUtf16(c.text), &date), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(date, c.date) << c.text;
  }
}

// The two-digit years sit on either side of the pivot: 99 gives 1999 (36161) and 29 gives 2029
// (47119). The refused rows probe limits one step out, such as hour 24, minute 60 and hours 0 and
// 13 with a meridiem, as well as leftover text and missing parts.
INSTANTIATE_TEST_SUITE_P(
    Forms, OleDateParseTest,
    testing::Values(ParseCase{" 1900-01-01 12:00 ", true, 2.5},
                    ParseCase{"1900-01-01T12:00:00", true, 2.5}, ParseCase{"13:30", true, 0.5625},
                    ParseCase{"1:30 pm", true, 0.5625}, ParseCase{"1:30PM", true, 0.5625},
                    ParseCase{"12:00 am", true, 0}, ParseCase{"01/01/2000", true, 36526},
                    ParseCase{"1/1/99", true, 36161}, ParseCase{"1/1/29", true, 47119},
                    ParseCase{"2/29/2024", true, 45351}, ParseCase{"2/29/2023", false, 0},
                    ParseCase{"13/1/2020", false, 0}, ParseCase{"0/1/2020", false, 0},
                    ParseCase{"1/32/2020", false, 0}, ParseCase{"24:00", false, 0},
                    ParseCase{"12:60", false, 0}, ParseCase{"0:00 AM", false, 0},
                    ParseCase{"13:00 PM", false, 0}, ParseCase{"1/1/0099", false, 0},
                    ParseCase{"1/1/10000", false, 0}, ParseCase{"1/1/2000 1", false, 0},
                    ParseCase{"1/1/2000x", false, 0}, ParseCase{"1:30 pmx", false, 0},
                    ParseCase{"2000-1-1", true, 36526}, ParseCase{"", false, 0},
                    ParseCase{"12", false, 0}, ParseCase{"abc", false, 0},
                    ParseCase{"1900-01-01T", false, 0}));

// Quarters and halves are exact in binary, so the results can be compared without a tolerance. A
// whole day such as -2 is the same on both scales.
TEST(OleDateTest, LinearDaysCountTimeAwayFromZeroBeforeTheEpoch) {
  EXPECT_EQ(OleDateToLinearDays(-1.25), -0.75);
  EXPECT_EQ(LinearDaysToOleDate(-0.75), -1.25);
  EXPECT_EQ(OleDateToLinearDays(2.5), 2.5);
  EXPECT_EQ(LinearDaysToOleDate(-2), -2);
  EXPECT_TRUE(IsValidOleDate(-657434.5));
  EXPECT_FALSE(IsValidOleDate(NAN));
}

}  // namespace
}  // namespace t35
