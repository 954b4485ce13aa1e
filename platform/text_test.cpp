/*
 * Checks the conversions with literal bytes and units on both sides, then with round trips. The
 * parameterized table covers replacing decoding, one U+FFFD for each rejected byte; the later
 * tests cover encoding of lone surrogates, the escaped decoding with its two ways back, and ASCII
 * upper-casing.
 */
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

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a raw
// dump of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Decodes) { EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

// The last argument turns the case name into the test name, so names must be unique and use
// letters, digits and underscores. The embedded NUL case passes its length, as the plain literal
// would end at the NUL.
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
  // Split after \xB0 because a hex escape takes every hex digit that follows, and the C would
  // become part of it.
  const std::string mixed =
      "Temp \xC2\xB0"
      "C \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(mixed)), mixed);
}

// Bytes that are not UTF-8 survive the escaped decoding: back to the same bytes for a file
// name, and shown escaped, never as U+FFFD.
TEST(TextTest, EscapedDecodingKeepsEveryByte) {
  struct Case {
    std::string bytes;
    std::u16string units;
    std::string display;
  };
  const Case cases[] = {
      {"caf\xE9", u"caf\xDCE9", "caf\\xE9"},             // Latin-1
      {"\xC3\xA9\xFF", u"\u00E9\xDCFF", "\u00E9\\xFF"},  // valid, then a bad lead
      {"\xE2\x82", u"\xDCE2\xDC82", "\\xE2\\x82"},       // truncated sequence
      {"\xC0\xAF", u"\xDCC0\xDCAF", "\\xC0\\xAF"},       // overlong
      {"\xED\xA0\x80z", std::u16string(1, char16_t{0xD800}) + u"z", "\\uD800z"},  // lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(Utf8ToUtf16Escaped(c.bytes), c.units);
    EXPECT_EQ(Utf16ToDisplay(c.units), c.display);
  }
  const std::string latin1 = "/srv/usine_\xE9t\xE9.txt";
  EXPECT_EQ(Utf16ToFileBytes(Utf8ToUtf16Escaped(latin1)), latin1);
}

// Every sequence of UTF-16 units, unpaired surrogates included, comes back exactly.
TEST(TextTest, Wtf8RoundTripsEveryUnit) {
  std::u16string all;
  // The counter is wider than a unit so that it can pass 0xFFFF and end the loop. Among the
  // samples 0xDBFB is followed by 0xDC02, which form a pair and travel as four bytes; the other
  // sampled surrogates stay lone.
  for (char32_t u = 0; u <= 0xFFFF; u += 7) all.push_back(static_cast<char16_t>(u));
  all += u"\U0001F600";
  // A high surrogate as the last unit has no successor to look at, which exercises the encoder's
  // end check.
  all.push_back(char16_t{0xDBFF});
  EXPECT_EQ(Utf8ToUtf16Escaped(Utf16ToWtf8(all)), all);
}

TEST(TextTest, AsciiUpperLeavesOtherLettersAlone) {
  EXPECT_EQ(AsciiUpper("ScanRate_9"), "SCANRATE_9");
  EXPECT_EQ(AsciiUpper(u"h\u00E9llo"), u"H\u00E9LLO");
}

}  // namespace
}  // namespace t35
