/*
 * Checks the chooser's rules without a window: how stored bytes decode, how a history text is
 * split and rebuilt, and what a whole run reads, shows and writes. Table tests feed the pure
 * functions directly, while the run tests let ScriptedAsk play the user and a FakeChooserStore
 * keep the values, count writes and fail on request. The last two tests use the registry-backed
 * store with paths under /tmp.
 */
#include "chooser/chooser_logic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chooser/fake_chooser_store.h"
#include "platform/text.h"

namespace t35::chooser {
namespace {

using Texts = std::vector<std::u16string>;
constexpr char16_t kSep = kHistorySeparator;

// Raw UTF-16LE bytes, without the terminating zero that RegValue::Text adds.
RegValue Raw(RegType type, std::u16string_view text) {
  RegValue value{type, {}};
  for (char16_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

std::u16string Terminated(std::u16string text) { return text + u'\0'; }

// Also used with a count of 1 to add a separator to a literal: u"/a" + kSep would be pointer
// arithmetic, whereas adding a std::u16string joins the texts.
std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

Texts Entries(std::size_t n) {
  Texts entries;
  for (std::size_t i = 0; i < n; ++i)
    entries.push_back(u"/cfg/p" + Repeat(static_cast<char16_t>(u'0' + i), 1));
  return entries;
}

std::u16string Join(const Texts& entries) {
  std::u16string text;
  for (const auto& e : entries) text += e + kSep;
  return text;
}

TEST(ChooserReadTest, TypeLengthAndTerminatorRules) {
  // 259 characters, which with the terminating zero fill the 260-character read buffer exactly;
  // one more letter must make the value read as missing.
  const std::u16string longest = Repeat(u'a', kMaxReadableChars);
  struct Case {
    const char* what;
    RegValue value;
    std::optional<std::u16string> expected;
  };
  // Texts with zeros inside are given with an explicit count, because construction from the bare
  // literal would stop at the first zero: u"ab\0cd\0" needs the 6 to keep cd.
  const std::vector<Case> cases = {
      {"plain text", Raw(RegType::kSz, Terminated(u"/srv/plant.txt")), u"/srv/plant.txt"},
      {"expand text taken as stored", Raw(RegType::kExpandSz, Terminated(u"$HOME/%X%")),
       u"$HOME/%X%"},
      {"empty data is empty text", RegValue{RegType::kSz, {}}, u""},
      {"lone zero", Raw(RegType::kSz, std::u16string(1, u'\0')), u""},
      {"text ends at its first zero", Raw(RegType::kSz, std::u16string(u"ab\0cd\0", 6)), u"ab"},
      {"other characters kept", Raw(RegType::kSz, Terminated(u"/d\u00e4t/\U0001F600 \"x\"\\y")),
       u"/d\u00e4t/\U0001F600 \"x\"\\y"},
      {"259 characters fit", Raw(RegType::kSz, Terminated(longest)), longest},
      {"260 characters do not", Raw(RegType::kSz, Terminated(longest + u"b")), std::nullopt},
      {"unterminated", Raw(RegType::kSz, u"/srv/plant.txt"), std::nullopt},
      {"odd byte length", RegValue{RegType::kSz, {'a', 0, 0}}, std::nullopt},
      {"dword", RegValue{RegType::kDword, {1, 0, 0, 0}}, std::nullopt},
      {"binary holding text", Raw(RegType::kBinary, Terminated(u"a")), std::nullopt},
      {"multi-string", Raw(RegType::kMultiSz, std::u16string(u"a\0\0", 3)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeStoredText(c.value), c.expected);
  }
}

TEST(ChooserHistoryTest, Parse) {
  struct Case {
    std::u16string text;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {u"", {}},
      {u"/a" + Repeat(kSep, 1) + u"/b" + kSep, {u"/a", u"/b"}},
      {u"/a" + Repeat(kSep, 1) + u"/tail", {u"/a"}},  // the unterminated tail is no entry
      {u"/tail", {}},
      {Repeat(kSep, 1), {u""}},
      {u"/a" + Repeat(kSep, 2) + u"/b" + kSep, {u"/a", u"", u"/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    EXPECT_EQ(ParseHistory(c.text), c.expected);
  }
}

TEST(ChooserHistoryTest, Update) {
  const Texts nine = Entries(9);
  // Ten entries lose one, not two, so the result still holds ten: the entry limit decides whether
  // to drop, it does not trim down to nine.
  const Texts ten = Entries(10);
  // With its separator each of the three paths takes 101 characters. Three would need 303, over
  // the limit of 259; without the oldest, 202 fit.
  const std::u16string l100 = u"/" + Repeat(u'l', 99);
  const std::u16string m100 = u"/" + Repeat(u'm', 99);
  const std::u16string n100 = u"/" + Repeat(u'n', 99);
  // 258 characters and the separator make 259, the exact limit, so this name fits once /a is
  // dropped. One more letter leaves no room even in an empty history.
  const std::u16string p258 = u"/" + Repeat(u'p', 257);
  struct Case {
    const char* what;
    Texts entries;
    std::u16string name;
    std::optional<std::u16string> expected;
  };
  const std::vector<Case> cases = {
      {"first path", {}, u"/srv/plant.txt", Join({u"/srv/plant.txt"})},
      {"appended last", {u"/b", u"/a"}, u"/c", Join({u"/b", u"/a", u"/c"})},
      {"known path", {u"/a", u"/b"}, u"/a", std::nullopt},
      {"other letter case is new", {u"/a"}, u"/A", Join({u"/a", u"/A"})},
      {"empty name adds an empty entry", {u"/a"}, u"", Join({u"/a", u""})},
      {"empty entry already there", {u"", u"/a"}, u"", std::nullopt},
      {"eight keep all", Entries(8), u"/new",
       Join({nine[0], nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7], u"/new"})},
      {"nine drop the oldest", nine, u"/new",
       Join({nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7], nine[8], u"/new"})},
      {"more than nine drop one", ten, u"/new",
       Join({ten[1], ten[2], ten[3], ten[4], ten[5], ten[6], ten[7], ten[8], ten[9], u"/new"})},
      {"separator in the name", {u"/a"}, u"/x" + Repeat(kSep, 1) + u"y", std::nullopt},
      {"oldest go until it reads back", {l100, m100}, n100, Join({m100, n100})},
      {"longest name that fits alone", {u"/a"}, p258, Join({p258})},
      {"name too long for any history", {u"/a"}, p258 + u"q", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = UpdatedHistory(c.entries, c.name);
    EXPECT_EQ(text, c.expected);
    if (text) {
      // Rules for every history text returned, whatever the row: it reads back, and its last entry
      // is the new name in one piece.
      EXPECT_LE(text->size(), kMaxReadableChars);
      EXPECT_EQ(ParseHistory(*text).back(), c.name);
    }
  }
}

// Answers the dialog from a script and records what each showing started from.
struct ScriptedAsk {
  explicit ScriptedAsk(std::vector<std::optional<std::u16string>> a) : answers(std::move(a)) {}

  // One answer per showing, in order; nullopt is Cancel.
  std::vector<std::optional<std::u16string>> answers;
  // The copied prompts keep a span into the state inside RunChooser, which is gone when the run
  // returns, so tests read the entries from histories instead.
  std::vector<ChooserPrompt> shown;
  std::vector<Texts> histories;

  AskFn Fn() {
    return [this](const ChooserPrompt& prompt) {
      shown.push_back(prompt);
      histories.emplace_back(prompt.history.begin(), prompt.history.end());
      // The prompt is recorded first, so the size minus one is the index of this showing. at
      // throws when the script runs out, which ends a run that would otherwise keep asking.
      return answers.at(shown.size() - 1);
    };
  }
};

std::optional<std::u16string> Stored(const FakeChooserStore& store, std::u16string_view name) {
  const auto it = store.values.find(std::u16string(name));
  if (it == store.values.end()) return std::nullopt;
  EXPECT_EQ(it->second.type, RegType::kSz);
  return DecodeStoredText(it->second);
}

TEST(ChooserRunTest, FirstRunCreatesBothValues) {
  FakeChooserStore store;
  ScriptedAsk ask{{u"/srv/plant.txt"}};
  EXPECT_TRUE(RunChooser(store, ask.Fn()));
  ASSERT_EQ(ask.shown.size(), 1u);
  EXPECT_EQ(ask.shown[0].file_name, u"");
  EXPECT_EQ(ask.histories[0], Texts{});
  EXPECT_EQ(ask.shown[0].error, "");
  // Stored as the registry holds texts: UTF-16LE with the terminating zero.
  EXPECT_EQ(store.values[std::u16string(kFileNameValue)].data,
            Raw(RegType::kSz, std::u16string(u"/srv/plant.txt\0", 15)).data);
  EXPECT_EQ(Stored(store, kRecentFileNamesValue), Join({u"/srv/plant.txt"}));
}

TEST(ChooserRunTest, StartShowsStoredValuesAndDropsUnreadableOnes) {
  struct Case {
    const char* what;
    RegValue file_name;
    RegValue history;
    std::u16string shown_name;
    Texts shown_history;
  };
  // 260 characters, one too many. Ending it with the separator matters for the history: if it were
  // decoded it would give an entry, so an empty list proves that the length was rejected.
  const std::u16string too_long = Repeat(u'h', kMaxReadableChars) + kSep;
  const std::vector<Case> cases = {
      {"stored",
       RegValue::Text(u"/b.txt"),
       RegValue::Text(Join({u"/b.txt", u"/a.txt"})),
       u"/b.txt",
       {u"/b.txt", u"/a.txt"}},
      {"tail is no entry",
       RegValue::Text(u"/b.txt"),
       RegValue::Text(Join({u"/a.txt"}) + u"/tail.txt"),
       u"/b.txt",
       {u"/a.txt"}},
      {"wrong types",
       RegValue::Dword(7),
       Raw(RegType::kBinary, Terminated(Join({u"/a"}))),
       u"",
       {}},
      {"too long", RegValue::Text(too_long), RegValue::Text(too_long), u"", {}},
      {"unterminated", Raw(RegType::kSz, u"/b.txt"), Raw(RegType::kSz, Join({u"/a"})), u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeChooserStore store;
    store.values[std::u16string(kFileNameValue)] = c.file_name;
    store.values[std::u16string(kRecentFileNamesValue)] = c.history;
    ScriptedAsk ask{{std::nullopt}};
    EXPECT_FALSE(RunChooser(store, ask.Fn()));
    EXPECT_EQ(ask.shown.at(0).file_name, c.shown_name);
    EXPECT_EQ(ask.histories.at(0), c.shown_history);
    EXPECT_EQ(store.writes, 0);  // Cancel never writes
  }
}

TEST(ChooserRunTest, AppendingAfterAnUnterminatedTailKeepsTheNewPathOnItsOwn) {
  FakeChooserStore store;
  store.values[std::u16string(kRecentFileNamesValue)] =
      RegValue::Text(Join({u"/a.txt"}) + u"/tail.txt");
  // The history is rebuilt from the parsed entries rather than extended as text; appending to the
  // stored text would have fused the tail and the new path into /tail.txt/new.txt.
  ScriptedAsk ask{{u"/new.txt"}};
  EXPECT_TRUE(RunChooser(store, ask.Fn()));
  EXPECT_EQ(Stored(store, kRecentFileNamesValue), Join({u"/a.txt", u"/new.txt"}));
}

TEST(ChooserRunTest, FailedFileNameWriteAsksAgainAndWritesNothingElse) {
  FakeChooserStore store;
  store.values[std::u16string(kRecentFileNamesValue)] = RegValue::Text(Join({u"/a.txt"}));
  store.failing.insert(std::u16string(kFileNameValue));
  ScriptedAsk ask{{u"/new.txt", std::nullopt}};
  EXPECT_FALSE(RunChooser(store, ask.Fn()));
  ASSERT_EQ(ask.shown.size(), 2u);
  EXPECT_EQ(ask.shown[1].file_name, u"/new.txt");  // shown again with the new name
  EXPECT_EQ(ask.histories[1], Texts{u"/a.txt"});
  EXPECT_NE(ask.shown[1].error.find("fake.reg"), std::string::npos);
  // Failed attempts count too, so 1 shows that no history write followed the failure.
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(Stored(store, kRecentFileNamesValue), Join({u"/a.txt"}));
}

TEST(ChooserRunTest, RetryAfterAFailedWriteStoresTheChoice) {
  FakeChooserStore store;
  store.failing.insert(std::u16string(kFileNameValue));
  ScriptedAsk ask{{u"/new.txt", u"/other.txt"}};
  const auto fn = ask.Fn();
  EXPECT_TRUE(RunChooser(store, [&](const ChooserPrompt& prompt) {
    // The write fails until this clears the set: fn records the showing after this check, so shown
    // is empty at the first call and the failure is lifted at the second.
    if (!ask.shown.empty()) store.failing.clear();  // the user fixed the store meanwhile
    return fn(prompt);
  }));
  EXPECT_EQ(ask.shown[1].file_name, u"/new.txt");
  EXPECT_EQ(Stored(store, kFileNameValue), u"/other.txt");
  // The name whose write failed must not enter the history, since StoreChoice writes the history
  // after the file name succeeded.
  EXPECT_EQ(Stored(store, kRecentFileNamesValue), Join({u"/other.txt"}));
}

TEST(ChooserRunTest, FailedHistoryWriteIsIgnored) {
  FakeChooserStore store;
  store.failing.insert(std::u16string(kRecentFileNamesValue));
  ScriptedAsk ask{{u"/new.txt"}};
  EXPECT_TRUE(RunChooser(store, ask.Fn()));
  EXPECT_EQ(ask.shown.size(), 1u);
  EXPECT_EQ(Stored(store, kFileNameValue), u"/new.txt");
  EXPECT_EQ(store.writes, 2);
}

TEST(ChooserRunTest, KnownPathWritesOnlyTheFileName) {
  FakeChooserStore store;
  store.values[std::u16string(kRecentFileNamesValue)] = RegValue::Text(Join({u"/a", u"/b"}));
  ScriptedAsk ask{{u"/a"}};
  EXPECT_TRUE(RunChooser(store, ask.Fn()));
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(Stored(store, kFileNameValue), u"/a");
}

// The real store keeps the separator and every other character of a path through a write and a
// read by another store object, as the next start of the chooser or the server does.
TEST(ChooserRegistryTest, HistoryRoundTripsThroughTheRealStore) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/t35_chooser_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path file = dir / "registry.reg";
  // Quotes, backslashes and brackets, a surrogate pair, control characters and an empty path. Five
  // short paths stay below both the entry and the length limit, so none is dropped and the full
  // list must come back.
  const Texts paths = {u"/srv/cfg/plant 1.txt", u"/srv/\"q\"\\[x]=;#.txt",
                       u"/srv/d\u00e4t\u20ac/\U0001F600.txt", u"", u"/srv/a\tb\nc\x7f.txt"};

  RegistryChooserStore writer{RegistryStore(file)};
  for (const auto& path : paths) {
    ScriptedAsk ask{{path}};
    ASSERT_TRUE(RunChooser(writer, ask.Fn()));
  }
  RegistryChooserStore reader{RegistryStore(file)};
  const ChooserState state = LoadState(reader);
  EXPECT_EQ(state.file_name, paths.back());
  EXPECT_EQ(state.history, paths);
  RegValue raw;
  ASSERT_EQ(reader.Read(kRecentFileNamesValue, &raw), S_OK);
  EXPECT_EQ(raw.type, RegType::kSz);
  // Compares the stored bytes too, not just their decoded form, in which anything after the first
  // zero would be lost.
  EXPECT_EQ(raw.data, RegValue::Text(Join(paths)).data);
  std::filesystem::remove_all(dir);
}

TEST(ChooserRegistryTest, UnwritableStoreNamesTheFile) {
  // A store whose parent is a regular file can never be created, whoever runs the test.
  char file_template[] = "/tmp/t35_chooser_file_XXXXXX";
  const int fd = mkstemp(file_template);
  ASSERT_GE(fd, 0);
  // Just the file is needed, not the descriptor; mkstemp has created it and written its name into
  // file_template.
  close(fd);
  RegistryChooserStore store{RegistryStore(std::filesystem::path(file_template) / "registry.reg")};
  ScriptedAsk ask{{u"/new.txt", std::nullopt}};
  EXPECT_FALSE(RunChooser(store, ask.Fn()));
  ASSERT_EQ(ask.shown.size(), 2u);
  EXPECT_NE(ask.shown[1].error.find(file_template), std::string::npos) << ask.shown[1].error;
  std::filesystem::remove(file_template);
}

}  // namespace
}  // namespace t35::chooser
