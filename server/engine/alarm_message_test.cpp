/*
 * Checks FormatAlarmMessage with two tables of exact results, printing a row's name when it fails.
 * The first keeps both texts fixed and varies the format; the second brings its own texts, because
 * the length limit depends on their sizes.
 */
#include "server/engine/alarm_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace t35 {
namespace {

struct Case {
  std::string name;
  std::u16string format;
  std::u16string expected;  // with item text "Tank" and message "high level"
};

TEST(AlarmMessageTest, FillsTheFormatAsPrintfWouldWithTwoStrings) {
  // A copied conversion uses up no argument, so in "%d %s" Tank still goes to the "%s". In
  // "%-5.2s" the precision cuts Tank to Ta before the width adds three spaces. In "%5%%s" the
  // width makes "%5%" a conversion of another kind, which is copied, and the "%s" after it takes
  // Tank.
  const std::vector<Case> cases = {
      {"default", u"%s %s", u"Tank high level"},
      {"empty format", u"", u""},
      {"no conversion", u"alarm", u"alarm"},
      {"one conversion takes the item text", u"[%s]", u"[Tank]"},
      {"percent escape", u"100%% %s", u"100% Tank"},
      {"escaped percent before s", u"%%s %s", u"%s Tank"},
      {"right-justified width", u"%6s|%s", u"  Tank|high level"},
      {"left-justified width", u"%-6s|%s", u"Tank  |high level"},
      {"zero flag pads with spaces", u"%06s", u"  Tank"},
      {"other flags change nothing", u"%+ #s", u"Tank"},
      {"precision", u"%.2s %.4s", u"Ta high"},
      {"empty precision", u"%.s|%s", u"|high level"},
      {"width and precision", u"%-5.2s|%8.4s", u"Ta   |    high"},
      {"width narrower than the text", u"%2s", u"Tank"},
      {"third conversion copied", u"%s %s %s", u"Tank high level %s"},
      {"third conversion with width copied", u"%s%s%-8.2s", u"Tankhigh level%-8.2s"},
      {"integer conversion copied, no argument taken", u"%d %s", u"%d Tank"},
      {"pointer and count conversions copied", u"%p%n%s", u"%p%nTank"},
      {"star width copied", u"%*s %s", u"%*s Tank"},
      {"length modifier copied", u"%ls %s", u"%ls Tank"},
      {"percent with width copied", u"%5%%s", u"%5%Tank"},
      {"trailing lone percent", u"%s %", u"Tank %"},
      {"trailing unfinished conversion", u"%s %-5", u"Tank %-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatAlarmMessage(c.format, u"Tank", u"high level"), c.expected) << c.name;
  }
}

struct LimitCase {
  std::string name;
  std::u16string format;
  std::u16string item_text;
  std::u16string message;
  std::u16string expected;
};

TEST(AlarmMessageTest, CutsAtTheLimitOutsideSurrogatePairs) {
  const std::u16string pair = u"\U0001F600";
  // With empty texts the limit is 240 units, so a pair placed after 239 units has its high half
  // inside and its low half outside.
  const std::u16string x239(kAlarmMessageSlack - 1, u'x');
  const std::u16string x240(kAlarmMessageSlack, u'x');
  // For "ab" and "c" the limit is 2 + 1 + 240 = 243; "ab c" takes 4, leaving room for 239 of the
  // 240 x's. The huge width saturates, and its padding fills all 242 units before "ab" is reached.
  const std::vector<LimitCase> cases = {
      {"long format", x240 + u"yy", u"", u"", x240},
      {"limit counts both texts", u"%s %s" + x240, u"ab", u"c", u"ab c" + x240.substr(1)},
      {"huge width", u"%99999999999999999999999999s", u"ab", u"",
       std::u16string(kAlarmMessageSlack + 2, u' ')},
      {"huge left-justified width", u"%-4000000000s|", u"ab", u"",
       u"ab" + std::u16string(kAlarmMessageSlack, u' ')},
      {"pair across the limit dropped whole", x239 + pair, u"", u"", x239},
      {"pair ending at the limit kept", x239.substr(1) + pair + u"z", u"", u"",
       x239.substr(1) + pair},
      {"precision inside a pair drops the high half", u"%.1s|%.3s", pair + pair, pair + pair,
       u"|" + pair},
  };
  for (const auto& c : cases) {
    const std::u16string got = FormatAlarmMessage(c.format, c.item_text, c.message);
    EXPECT_EQ(Utf16ToDisplay(got), Utf16ToDisplay(c.expected)) << c.name;
    // The length is checked on the raw UTF-16 units, which the limit counts, not on the display
    // text.
    EXPECT_LE(got.size(), c.item_text.size() + c.message.size() + kAlarmMessageSlack) << c.name;
  }
}

}  // namespace
}  // namespace t35
