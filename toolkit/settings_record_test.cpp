#include "toolkit/settings_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace t35 {
namespace {

TEST(NamesEqual, FoldsAsciiAndLatin1LettersUnlessCaseCountsTheHashAlways) {
  struct Case {
    std::u16string a;
    std::u16string b;
    bool equal_without_case;
    bool equal_with_case;
  };
  const Case cases[] = {
      {u"Tank1", u"TANK1", true, false},
      {u"Tank1", u"Tank1", true, true},
      {u"K\u00FChler", u"K\u00DCHLER", true, false},    // u with diaeresis
      {u"\u00E0\u00FE", u"\u00C0\u00DE", true, false},  // the ends of the Latin-1 range
      {u"\u00F7", u"\u00D7", false, false},             // division and multiplication signs
      {u"\u00DF", u"\u00FF", false, false},             // sharp s and y with diaeresis
      {u"@[", u"`{", false, false},                     // beside A and Z
      {u"\u0100", u"\u0101", false, false},             // beyond Latin-1: exact
      {u"Tank", u"Tank1", false, false},
      {u"", u"", true, true},
  };
  const bool saved = NamesCaseSensitive();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.a) + " / " + Utf16ToUtf8(c.b));
    SetNamesCaseSensitive(false);
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal_without_case);
    EXPECT_EQ(NameKey(c.a) == NameKey(c.b), c.equal_without_case);
    // The hash folds whatever the flag: an index built under either setting finds the name.
    EXPECT_TRUE(!c.equal_without_case || NameHash(c.a) == NameHash(c.b));
    SetNamesCaseSensitive(true);
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal_with_case);
    EXPECT_EQ(NameKey(c.a), c.a);
    EXPECT_TRUE(!c.equal_without_case || NameHash(c.a) == NameHash(c.b));
  }
  SetNamesCaseSensitive(saved);
}

}  // namespace
}  // namespace t35
