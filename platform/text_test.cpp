#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace t35 {
namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Decodes) { EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ToUtf16Test,
    testing::Values(Utf8Case{"ascii", "Tank 1", u"Tank 1"},
                    Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"},
                    Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"four_byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    Utf8Case{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                    Utf8Case{"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"truncated", "\xE2\x82", u"\uFFFD\uFFFD"},
                    Utf8Case{"bad_lead", "\xFF", u"\uFFFD"},
                    Utf8Case{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<Utf8Case>& param) { return std::string(param.param.name); });

TEST(TextTest, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD83D})), "\xEF\xBF\xBD");
  const std::string mixed =
      "Temp \xC2\xB0"
      "C \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(mixed)), mixed);
}

TEST(TextTest, AsciiUpperLeavesOtherLettersAlone) {
  EXPECT_EQ(AsciiUpper("ScanRate_9"), "SCANRATE_9");
  EXPECT_EQ(AsciiUpper(u"h\u00E9llo"), u"H\u00E9LLO");
}

}  // namespace
}  // namespace t35
