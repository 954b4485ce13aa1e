/*
 * Exercises the text parser with tables of good and malformed files, then the store through real
 * files in a temporary directory. The store tests check round trips, refusals, caching and byte
 * preservation, mostly by comparing what Get returns with what was set or with the raw file. A
 * second RegistryStore on the same path stands for an independent user, since only copies share a
 * cache. The last two tests run readers against writers in other threads and in a forked process.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/reg_file.h"
#include "platform/text.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE";

// Takes ints so that a case can mix characters and numbers, such as 'x' and 0, in one list.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<std::uint8_t> v;
  for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
  return v;
}

// Binary mode keeps line ends and odd bytes as they are, since several tests compare exact
// contents. A file that cannot be opened reads as empty text.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and writes in place, without the store's lock or rename, as an outside editor would.
// The stream closes on return, so the text is in the file before the store looks.
void WriteAll(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Gives each test a directory of its own, so store, lock and temporary files of different tests
// never meet.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX inside this string, so it must be writable and is read back
    // afterwards as the real name.
    std::string tmpl = (fs::temp_directory_path() / "t35regXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// --- the file format ------------------------------------------------------------------------

struct ParseCase {
  // Becomes the test's name once other characters are turned into underscores, so labels must stay
  // distinct after that.
  const char* label;
  std::string text;
  // Key and name are what the test looks up, and may differ in case from the spelling in `text`.
  std::string key;
  std::u16string name;
  RegType type;
  std::vector<std::uint8_t> data;
};

class RegFileParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RegFileParse, ReadsTypeAndBytes) {
  const ParseCase& c = GetParam();
  regfile::Document doc;
  regfile::ParseError err;
  ASSERT_TRUE(regfile::Parse(c.text, &doc, &err)) << err.line << ": " << err.message;
  const regfile::Key* k = regfile::FindKey(doc, c.key);
  // Stops the test here, because the next step dereferences the pointer.
  ASSERT_NE(k, nullptr);
  const regfile::Value* v = regfile::FindValue(*k, c.name);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value.type, c.type);
  EXPECT_EQ(v->value.data, c.data);
}

const std::string kH = "Windows Registry Editor Version 5.00\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileParse,
    ::testing::Values(
        ParseCase{"escapes", kH + "[A\\B]\n\"Q\\\"N\\\\\"=\"x\\\\\\\"y\"\n", "a\\b", u"q\"n\\",
                  RegType::kSz, Bytes({'x', 0, '\\', 0, '"', 0, 'y', 0, 0, 0})},
        ParseCase{"default value", kH + "[A]\n@=\"\"\n", "A", u"", RegType::kSz, Bytes({0, 0})},
        ParseCase{"dword", kH + "[A]\n\"N\"=dword:0000000A\n", "A", u"n", RegType::kDword,
                  Bytes({10, 0, 0, 0})},
        ParseCase{"hex continued with comment between keys",
                  kH + "; c\n[A]\n\"B\"=hex:01,02,\\\n  03,\\\n  04\n", "A", u"B", RegType::kBinary,
                  Bytes({1, 2, 3, 4})},
        ParseCase{"expand sz", kH + "[A]\n\"E\"=hex(2):25,00,00,00\n", "A", u"E",
                  RegType::kExpandSz, Bytes({0x25, 0, 0, 0})},
        ParseCase{"sz holding U+0001, no NUL", kH + "[A]\n\"S\"=hex(1):01,00\n", "A", u"S",
                  RegType::kSz, Bytes({1, 0})},
        ParseCase{"multi sz and qword",
                  kH + "[A]\n\"M\"=hex(7):61,00,00,00,00,00\n\"Q\"=hex(b):1\n", "A", u"Q",
                  RegType::kQword, Bytes({1})},
        ParseCase{"CRLF and BOM",
                  "\xEF\xBB\xBF"
                  "Windows Registry Editor Version 5.00\r\n\r\n[A]\r\n\"T\"=\"v\"\r\n",
                  "A", u"T", RegType::kSz, Bytes({'v', 0, 0, 0})},
        ParseCase{"UTF-16LE with BOM",
                  [] {
                    const std::u16string text =
                        u"Windows Registry Editor Version 5.00\r\n[A]\r\n\"T\"=\"\u00e9\"\r\n";
                    std::string s = "\xFF\xFE";
                    // Writes each unit low byte first behind the FF FE mark; é is U+00E9 and so
                    // becomes E9 00.
                    for (char16_t c : text) {
                      s.push_back(static_cast<char>(c & 0xFF));
                      s.push_back(static_cast<char>(c >> 8));
                    }
                    return s;
                  }(),
                  "A", u"T", RegType::kSz, Bytes({0xE9, 0, 0, 0})},
        ParseCase{"repeated key merges, last value wins",
                  kH + "[A]\n\"X\"=dword:1\n[B]\n[a]\n\"x\"=dword:2\n", "A", u"X", RegType::kDword,
                  Bytes({2, 0, 0, 0})}),
    [](const ::testing::TestParamInfo<ParseCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "CRLF and
      // BOM" becomes CRLF_and_BOM. The cast is needed because isalnum is undefined for negative
      // char values.
      std::string n = param_info.param.label;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

struct BadCase {
  std::string text;
  // The line the error must name, 1-based and counting the header.
  int line;
};

class RegFileMalformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(RegFileMalformed, NamesTheLine) {
  regfile::Document doc;
  regfile::ParseError err;
  EXPECT_FALSE(regfile::Parse(GetParam().text, &doc, &err));
  EXPECT_EQ(err.line, GetParam().line) << err.message;
  EXPECT_FALSE(err.message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileMalformed,
    ::testing::Values(BadCase{"REGEDIT4\n[A]\n", 1},
                      BadCase{kH + "[A]\n\"N\"=dword:123456789\n", 4},
                      BadCase{kH + "\"N\"=dword:1\n", 3}, BadCase{kH + "[A]\n\"N=\"x\"\n", 4},
                      BadCase{kH + "[A]\n\"N\"=\"C:\\dir\"\n", 4},
                      BadCase{kH + "[A]\n\"N\"=hex:01,\\\n", 4},
                      BadCase{kH + "[A]\n\"N\"=hex:01,\\\n  zz\n", 5},
                      BadCase{kH + "[A]\n\"N\"=hex:01\\\n  02\n", 4}, BadCase{kH + "[-A]\n", 3},
                      BadCase{kH + "[A]\n\"N\"=-\n", 4}, BadCase{kH + "[A]\n\"N\"=str:x\n", 4},
                      BadCase{kH + "[A\n", 3}, BadCase{kH + "[A]\ngarbage\n", 4},
                      BadCase{kH + "[A]\n\"N\"=\"x\" y\n", 4},
                      BadCase{kH + std::string("[A]\n\"N\"=\"x\0\"\n", 13), 4}));

// --- the store -------------------------------------------------------------------------------

using RegistryStoreTest = TempDir;

// Names are built by appending: GCC 12 at -O3 warns falsely on `"literal" + std::string&&`.
std::u16string HardName(std::size_t i) {
  // The index keeps names distinct; the accented letter, the character outside the BMP, the quote
  // and the backslash make every name go through encoding and escaping.
  std::u16string name = u"V";
  name += Utf8ToUtf16(std::to_string(i));
  name += u" \u00e9\U0001F600\"\\";
  return name;
}

// Thread 2 and index 7 give T2N7; the letters between the numbers keep pairs such as 1, 11 and 11,
// 1 apart.
std::string ThreadValueName(int thread, int i) {
  std::string name = "T";
  name += std::to_string(thread);
  name += 'N';
  name += std::to_string(i);
  return name;
}

TEST_F(RegistryStoreTest, EveryTextAndTypeSurvivesSetThenGet) {
  RegistryStore store(dir_ / "sub" / "dir" / "registry.reg");  // the directory is created
  // Texts that are awkward for a line-based, quoted format: control characters and line breaks,
  // quotes and backslashes, something that looks like a key header, and one long enough to make a
  // very long line.
  const std::u16string texts[] = {u"",
                                  u"plain",
                                  u"\u0001start",
                                  u"line\r\nbreak",
                                  u"tab\there",
                                  u"quote\" back\\slash \\\"",
                                  u"caf\u00e9 \u20ac \U0001F600 \U00010348",
                                  u"[not a key]",
                                  u"ends with backslash\\",
                                  std::u16string(700, u'x')};
  std::vector<RegValue> values;
  for (const auto& t : texts) {
    values.push_back(RegValue::Text(t));
    values.push_back(RegValue::Text(t, RegType::kExpandSz));
  }
  // From here on come values whose bytes do not form a regular text or number. The store must
  // return them as given, without adding a terminator or padding.
  values.push_back(RegValue{RegType::kSz, Bytes({'a', 0})});                      // no terminator
  values.push_back(RegValue{RegType::kSz, Bytes({'a', 0, 0})});                   // odd length
  values.push_back(RegValue{RegType::kSz, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0})});  // embedded NUL
  values.push_back(RegValue{RegType::kSz, Bytes({0x00, 0xD8, 0, 0})});  // unpaired surrogate
  values.push_back(RegValue{RegType::kSz, {}});
  values.push_back(RegValue::Dword(0));
  values.push_back(RegValue::Dword(0xFFFFFFFFu));
  values.push_back(RegValue{RegType::kDword, Bytes({1, 2})});  // short DWORD stays short
  values.push_back(RegValue{RegType::kBinary, std::vector<std::uint8_t>(100, 0xAB)});
  values.push_back(RegValue{RegType::kMultiSz, Bytes({'a', 0, 0, 0, 0, 0})});
  values.push_back(RegValue{RegType::kQword, Bytes({1, 2, 3, 4, 5, 6, 7, 8})});
  // A type number that the enum does not name must survive as well, so the format cannot be
  // limited to the known types.
  values.push_back(RegValue{static_cast<RegType>(0x2a), Bytes({9})});

  // All values are set before any is read, so the early ones pass through many later parses and
  // rewrites, not just one.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::u16string name = HardName(i);
    ASSERT_EQ(store.Set(kKey, name, values[i]), S_OK) << i;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::u16string name = HardName(i);
    RegValue got;
    ASSERT_EQ(store.Get(kKey, name, &got), S_OK) << i;
    EXPECT_EQ(got.type, values[i].type) << i;
    EXPECT_EQ(got.data, values[i].data) << i;
  }
  // Plain texts and numbers stay readable by a person.
  const std::string file = ReadAll(store.path());
  // rfind with position 0 tests for a prefix: the file has to begin with the header, with no
  // byte-order mark before it.
  EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(file.find("=\"plain\"\n"), std::string::npos);
  EXPECT_NE(file.find("=dword:ffffffff\n"), std::string::npos);
  // The start of the U+0001 text: 01,00 is the control character and 73,00 the letter s. Quoting
  // cannot carry it, so it is written as hex.
  EXPECT_NE(file.find("=hex(1):01,00,73,00"), std::string::npos);
}

TEST_F(RegistryStoreTest, NamesCompareWithoutCaseAndOverwriteInPlace) {
  RegistryStore store(dir_ / "r.reg");
  ASSERT_EQ(store.Set(kKey, u"ScanRate", RegValue::Dword(100)), S_OK);
  // Same key and name in capitals and a different type: this must replace the value, not add a
  // second one beside it.
  ASSERT_EQ(store.Set(AsciiUpper(std::string(kKey)), u"SCANRATE", RegValue::Text(u"100")), S_OK);
  RegValue v;
  ASSERT_EQ(store.Get("hkey_local_machine\\software\\calvarin\\tolvane35 da and tolvane35 ae",
                      u"scanrate", &v),
            S_OK);
  EXPECT_EQ(v.type, RegType::kSz);  // stored as text, read as text
  const std::string file = ReadAll(store.path());
  EXPECT_EQ(file.find("ScanRate"), file.rfind("ScanRate"));  // one value, original spelling kept
}

TEST_F(RegistryStoreTest, MissingFileIsEmptyAndDeletesReportNothingToDo) {
  RegistryStore store(dir_ / "none.reg");
  RegValue v;
  EXPECT_EQ(store.Get(kKey, u"X", &v), S_FALSE);
  EXPECT_FALSE(store.KeyExists(kKey));
  // Nothing to delete is not an error, and the file must not come into being because of the
  // attempt.
  EXPECT_EQ(store.DeleteValue(kKey, u"X"), S_FALSE);
  EXPECT_FALSE(fs::exists(store.path()));

  ASSERT_EQ(store.Set(std::string(kKey) + "\\Configuration", u"FileName", RegValue::Text(u"a")),
            S_OK);
  // A sibling outside the deleted branch, there to show below that DeleteKey removes no more than
  // its own subtree.
  ASSERT_EQ(store.Set("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"Y", RegValue::Dword(1)), S_OK);
  EXPECT_TRUE(store.KeyExists(kKey));  // a parent of a stored key exists
  EXPECT_EQ(store.DeleteValue(std::string(kKey) + "\\configuration", u"filename"), S_OK);
  EXPECT_EQ(store.Get(std::string(kKey) + "\\Configuration", u"FileName", &v), S_FALSE);
  // The value went earlier, but its emptied key is still stored, so there is something to delete
  // and the result is S_OK. The second DeleteKey at the end finds nothing and gives S_FALSE.
  EXPECT_EQ(store.DeleteKey(kKey), S_OK);  // with its subkeys
  EXPECT_FALSE(store.KeyExists(std::string(kKey) + "\\Configuration"));
  EXPECT_EQ(store.Get("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"Y", &v), S_OK);
  EXPECT_EQ(store.DeleteKey(kKey), S_FALSE);
}

TEST_F(RegistryStoreTest, CreatedKeyStaysWhenItsSubkeysGo) {
  RegistryStore store(dir_ / "r.reg");
  const std::string parent = "HKEY_CLASSES_ROOT\\CLSID";
  ASSERT_EQ(store.CreateKey(parent), S_OK);
  // The same key in another case already exists, so nothing is added.
  EXPECT_EQ(store.CreateKey("hkey_classes_root\\clsid"), S_FALSE);
  ASSERT_EQ(store.CreateKey(parent + "\\{1}\\Programmable"), S_OK);
  // A new store has an empty cache, so the answer comes from the file and not from this object's
  // memory.
  EXPECT_TRUE(RegistryStore(store.path()).KeyExists(parent + "\\{1}\\Programmable"));
  ASSERT_EQ(store.DeleteKey(parent + "\\{1}"), S_OK);
  EXPECT_FALSE(store.KeyExists(parent + "\\{1}"));
  // Without its own header the parent would have vanished together with its only subkey.
  EXPECT_TRUE(RegistryStore(store.path()).KeyExists(parent));
  EXPECT_EQ(store.CreateKey("-A"), E_INVALIDARG);
}

TEST_F(RegistryStoreTest, RefusesWhatCannotBeStored) {
  RegistryStore store(dir_ / "r.reg");
  // In turn: an empty path, an empty first component, an empty middle component, a leading minus,
  // which in the file would mark a key for deletion, and a line break.
  for (const char* key : {"", "\\A", "A\\\\B", "-A", "A\nB"}) {
    EXPECT_EQ(store.Set(key, u"N", RegValue::Dword(1)), E_INVALIDARG) << key;
  }
  for (const std::u16string& name :
       {std::u16string(u"a\nb"), std::u16string(u"\u0001"), std::u16string(1, char16_t(0xDC00))}) {
    EXPECT_EQ(store.Set(kKey, name, RegValue::Dword(1)), E_INVALIDARG);
  }
  // The arguments are refused before the store is written, so no file appears.
  EXPECT_FALSE(fs::exists(store.path()));
}

TEST_F(RegistryStoreTest, MalformedFileFailsWithLineAndIsNeverRewritten) {
  const fs::path p = dir_ / "bad.reg";
  // Header and blank line are 1 and 2, the key is 3, ScanRate 4 and the broken value 5.
  const std::string text = kH + "[" + kKey + "]\n\"ScanRate\"=dword:64\n\"Broken\"=dword:xyz\n";
  WriteAll(p, text);
  RegistryStore store(p);
  RegValue v;
  RegError err;
  // ScanRate itself is well formed and stands before the fault, yet it is not served: a file is
  // taken whole or not at all.
  EXPECT_EQ(store.Get(kKey, u"ScanRate", &v, &err), E_FAIL);
  EXPECT_EQ(err.line, 5);
  EXPECT_EQ(err.ToString().rfind(p.string() + ":5: ", 0), 0u) << err.ToString();
  // Cleared so that the next check cannot pass on what the earlier call left behind.
  err = {};
  EXPECT_EQ(store.Set(kKey, u"Other", RegValue::Dword(1), &err), E_FAIL);
  EXPECT_EQ(err.line, 5);
  EXPECT_EQ(store.DeleteKey(kKey), E_FAIL);
  // Byte for byte the same after a failed Set and a failed DeleteKey.
  EXPECT_EQ(ReadAll(p), text);
}

// The one rule for stored texts, at its limits.
TEST(StoredTextTest, TakesOnlyTerminatedTextsThatFit) {
  const struct {
    const char* label;
    RegValue value;
    // Counted in UTF-16 units including the NUL: with 4, abc fits exactly and abcd, needing 5,
    // does not. 0 sets no limit.
    std::size_t capacity;
    std::optional<std::u16string> text;
  } cases[] = {
      {"text", RegValue::Text(u"abc"), 0, u"abc"},
      {"expand_sz taken as stored", RegValue::Text(u"%TEMP%", RegType::kExpandSz), 0, u"%TEMP%"},
      {"empty data", RegValue{RegType::kSz, {}}, 4, u""},
      {"fits with its NUL", RegValue::Text(u"abc"), 4, u"abc"},
      {"one over", RegValue::Text(u"abcd"), 4, std::nullopt},
      {"ends at the first NUL", RegValue{RegType::kSz, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0})}, 0,
       u"a"},
      {"no terminator", RegValue{RegType::kSz, Bytes({'a', 0})}, 0, std::nullopt},
      {"odd length", RegValue{RegType::kSz, Bytes({'a', 0, 0})}, 0, std::nullopt},
      {"not text", RegValue::Dword(1), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredText(c.value, c.capacity), c.text) << c.label;
  }
}

// Opening a FIFO for reading waits for a writer: every reader of the store would hang.
TEST_F(RegistryStoreTest, StoreThatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "fifo.reg";
  // No process ever opens the other end, so an open that waits for a writer would never return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path directory = dir_ / "dir.reg";
  fs::create_directory(directory);
  for (const auto& [path, kind] :
       {std::pair{fifo, "a FIFO"}, std::pair{directory, "a directory"}}) {
    SCOPED_TRACE(path.string());
    RegistryStore store(path);
    RegValue v;
    RegError err;
    EXPECT_EQ(store.Get(kKey, u"ScanRate", &v, &err), E_FAIL);
    EXPECT_EQ(err.file, path.string());
    EXPECT_NE(err.message.find(kind), std::string::npos) << err.message;
    // Reset, so that the file name checked below must come from KeyExists, whose false alone does
    // not tell failure from absence.
    err = {};
    EXPECT_FALSE(store.KeyExists(kKey, &err));
    EXPECT_EQ(err.file, path.string());
    // The write fails while loading, before Replace; a rename would otherwise put a regular file
    // where the FIFO was.
    EXPECT_EQ(store.Set(kKey, u"ScanRate", RegValue::Dword(1)), E_FAIL);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));  // never replaced by a write
}

// One parse per version of the file, however many values are read; every change is seen,
// an edit in place of the same size right after a read included.
TEST_F(RegistryStoreTest, ParsesOncePerChangeOfTheFile) {
  const fs::path p = dir_ / "r.reg";
  WriteAll(p, kH + "[" + kKey + "]\n\"ScanRate\"=dword:00000064\n");
  RegistryStore store(p);
  // The copy shares the cache, so reads through either object add to the same count.
  const RegistryStore copy = store;
  RegValue v;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ((i % 2 ? copy : store).Get(kKey, u"ScanRate", &v), S_OK);
    EXPECT_EQ(v.data, RegValue::Dword(100).data);
  }
  // The file was written a moment ago, so these reads may fetch its bytes again to compare them,
  // but equal bytes are not parsed again.
  EXPECT_EQ(store.files_parsed(), 1u);

  // A separate store with its own cache makes the change. Its parse does not show in the count of
  // `store`, which goes from 1 to 2 only through its own next Get.
  ASSERT_EQ(RegistryStore(p).Set(kKey, u"ScanRate", RegValue::Dword(200)), S_OK);
  ASSERT_EQ(store.Get(kKey, u"ScanRate", &v), S_OK);
  EXPECT_EQ(v.data, RegValue::Dword(200).data);
  EXPECT_EQ(store.files_parsed(), 2u);

  // Same size, same inode, possibly the same file times.
  std::string text = ReadAll(p);
  // 0xc8 is 200 and 0x12c is 300; padding to eight digits keeps the file size the same.
  text.replace(text.find("000000c8"), 8, "0000012c");
  {
    // Opening for both reading and writing neither truncates nor replaces the file, so the inode
    // stays and only the byte comparison can be relied on to notice the edit.
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ASSERT_EQ(store.Get(kKey, u"ScanRate", &v), S_OK);
  EXPECT_EQ(v.data, RegValue::Dword(300).data);
  EXPECT_EQ(store.files_parsed(), 3u);
}

// Bytes that are not UTF-8, and unpaired surrogates of a UTF-16 file, are read without loss and
// survive a save that changes another value.
TEST_F(RegistryStoreTest, TextsThatAreNotUtf8KeepTheirBytesThroughOtherWrites) {
  // E9 is é in Latin-1 but not valid UTF-8 at these places. It stands in the name and in the
  // value, so both have to be kept.
  const std::string latin1_line = "\"Caf\xE9\"=\"/srv/usine_\xE9t\xE9\"";
  const fs::path p = dir_ / "latin1.reg";
  WriteAll(p, kH + "[" + kKey + "]\r\n" + latin1_line + "\r\n\"Bin\"=hex:01,\\\r\n  02\r\n");
  RegistryStore store(p);
  RegValue v;
  // An undecodable byte becomes a lone surrogate at U+DC00 plus the byte: 0xDC00 + 0xE9 is U+DCE9.
  ASSERT_EQ(store.Get(kKey, u"Caf\xDCE9", &v), S_OK);
  EXPECT_EQ(v.data, RegValue::Text(u"/srv/usine_\xDCE9t\xDCE9").data);
  ASSERT_EQ(store.Set(kKey, u"ScanRate", RegValue::Dword(5)), S_OK);
  const std::string saved = ReadAll(p);
  // The line keeps its bytes, but its CRLF end is now LF, as for every line the store writes.
  EXPECT_NE(saved.find(latin1_line + "\n"), std::string::npos) << saved;
  // The continued hex value keeps its break and indent, since it is written from its source lines
  // and not formatted anew.
  EXPECT_NE(saved.find("\"Bin\"=hex:01,\\\n  02\n"), std::string::npos) << saved;
  ASSERT_EQ(store.Get(kKey, u"Caf\xDCE9", &v), S_OK);
  EXPECT_EQ(v.data, RegValue::Text(u"/srv/usine_\xDCE9t\xDCE9").data);

  // UTF-16LE with a lone surrogate in a name and in a value.
  std::u16string utf16 = u"\uFEFF";
  utf16 += Utf8ToUtf16(kH);
  utf16 += u"[";
  utf16 += Utf8ToUtf16(kKey);
  // D800 is a high surrogate with nothing to pair with, and DC01 a low one; neither can be written
  // as valid UTF-8.
  utf16 += u"]\r\n\"N\xD800\"=\"v\xDC01\"\r\n";
  std::string bytes;
  // Low byte first, the byte-order mark included, which gives FF FE at the start.
  for (char16_t c : utf16) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const fs::path q = dir_ / "utf16.reg";
  WriteAll(q, bytes);
  RegistryStore wide(q);
  // This write turns the file into UTF-8, so the Get after it shows that the surrogates survive
  // both the first parse and the change of encoding.
  ASSERT_EQ(wide.Set(kKey, u"ScanRate", RegValue::Dword(5)), S_OK);
  ASSERT_EQ(wide.Get(kKey, u"N\xD800", &v), S_OK);
  EXPECT_EQ(v.data, RegValue::Text(u"v\xDC01").data);
}

TEST_F(RegistryStoreTest, PathComesFromTheEnvironment) {
  ::setenv(RegistryStore::kPathVariable, (dir_ / "env.reg").c_str(), 1);
  EXPECT_EQ(RegistryStore::Default().path(), dir_ / "env.reg");
  ::setenv(RegistryStore::kPathVariable, "", 1);
  // A variable that is set but empty counts as unset; otherwise the store would have an empty
  // path.
  EXPECT_EQ(RegistryStore::DefaultPath(), fs::path(RegistryStore::kDefaultPath));
  ::unsetenv(RegistryStore::kPathVariable);
  EXPECT_EQ(RegistryStore::DefaultPath(), fs::path(RegistryStore::kDefaultPath));
}

// Writers on several threads (each its own lock description, as separate processes would have)
// lose no update, and a reader never sees a partial file.
TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  const fs::path p = dir_ / "c.reg";
  // 4 threads with 15 names each make 60 separate values, so any lost update shows as a missing
  // name.
  constexpr int kThreads = 4, kPerThread = 15;
  std::atomic<bool> done{false};
  std::atomic<int> reader_failures{0};
  // Starts while the file may not exist yet. A missing file or value gives S_FALSE, which Failed
  // does not count; only a file that cannot be read or parsed adds a failure.
  std::thread reader([&] {
    RegistryStore store(p);
    RegValue v;
    while (!done) {
      if (Failed(store.Get(kKey, u"T0N0", &v))) ++reader_failures;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // One store per thread, so the writers share no cache or mutex and only the lock file keeps
      // them apart.
      RegistryStore store(p);
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = ThreadValueName(t, i);
        EXPECT_EQ(
            store.Set(kKey, Utf8ToUtf16(name), RegValue::Dword(static_cast<std::uint32_t>(i))),
            S_OK);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after all writers have ended, so the reader runs for as long as they do.
  done = true;
  reader.join();
  EXPECT_EQ(reader_failures.load(), 0);
  // A fresh store checks what is really in the file, after every writer has gone.
  RegistryStore store(p);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      RegValue v;
      const std::string name = ThreadValueName(t, i);
      ASSERT_EQ(store.Get(kKey, Utf8ToUtf16(name), &v), S_OK) << name;
      EXPECT_EQ(v.data, RegValue::Dword(static_cast<std::uint32_t>(i)).data);
    }
  }
  // Each write creates a temporary file and renames it over the store; only the store and its lock
  // file may remain.
  for (const auto& e : fs::directory_iterator(dir_)) {  // no temp files left behind
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "c.reg" || n == "c.reg.lock") << n;
  }
}

// A second process rewriting the configuration path (as the chooser does) while this one reads
// it (as a starting server does): every read sees a whole file, and one of the written values.
TEST_F(RegistryStoreTest, AnotherProcessWritingNeverShowsAHalfWrittenFile) {
  const fs::path p = dir_ / "shared.reg";
  constexpr int kWrites = 60;
  // A long path with the history separator in it, so each file is large and needs hex(1).
  auto path_for = [](int i) {
    return u"/srv/plant/" + std::u16string(400, u'x') + u"\u0001" + Utf8ToUtf16(std::to_string(i));
  };
  // Written before the fork, so the reader finds a value from its first call and can insist on
  // S_OK.
  ASSERT_EQ(RegistryStore(p).Set(kKey, u"FileName", RegValue::Text(path_for(0))), S_OK);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave by _exit: returning from the test would run TearDown and delete the
  // directory under the parent. Its exit status is the only way it reports failures, as its own
  // expectations would not reach the parent.
  if (child == 0) {
    RegistryStore store(p);
    int failures = 0;
    for (int i = 1; i <= kWrites; ++i) {
      if (store.Set(kKey, u"FileName", RegValue::Text(path_for(i))) != S_OK) ++failures;
    }
    ::_exit(failures == 0 ? 0 : 1);
  }

  RegistryStore store(p);
  int reads = 0;
  int status = 0;
  // With WNOHANG the call gives 0 while the child is still running, so reading goes on until the
  // child ends, and that same call collects its status.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    RegValue v;
    RegError error;
    ASSERT_EQ(store.Get(kKey, u"FileName", &v, &error), S_OK) << error.ToString();
    ASSERT_EQ(v.type, RegType::kSz);
    // A whole value: one of the written paths, NUL-terminated.
    std::u16string text;
    // The bound b + 1 keeps the pair inside the data if its length were odd.
    for (std::size_t b = 0; b + 1 < v.data.size(); b += 2) {
      text.push_back(static_cast<char16_t>(v.data[b] | v.data[b + 1] << 8));
    }
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), u'\0');
    text.pop_back();
    // The digits after U+0001 tell which write this was. Rebuilding the whole path from that
    // number and comparing catches a value mixed from two writes, which a check of the length or
    // the ending could miss.
    const std::u16string number = text.substr(text.find(u'\u0001') + 1);
    EXPECT_EQ(text, path_for(std::stoi(Utf16ToUtf8(number))));
    ++reads;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RegValue last;
  ASSERT_EQ(store.Get(kKey, u"FileName", &last), S_OK);
  // Once the writer has ended, the last write must be the one seen, so the cache cannot have held
  // on to an earlier version.
  EXPECT_EQ(last.data, RegValue::Text(path_for(kWrites)).data);
  // Guards against a child that finished before the first read, which would leave the checks in
  // the loop unused.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace t35
