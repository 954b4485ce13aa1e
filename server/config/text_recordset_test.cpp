/*
 * Runs TextRecordset over small configuration texts and compares rows, result codes, line numbers
 * and fault messages with the expected ones. The texts mostly live in a fake file opener that can
 * shorten its reads or fail a chosen one, so that chunk borders and read errors are hit on
 * purpose; the last fixture uses real files. ReadTable drives the sequence Open, MoveNext, GetRow
 * and gathers an Outcome, which the parameterised suites compare with their tables. Tests of line
 * numbers, faults and repeated calls drive the recordset themselves, because an Outcome does not
 * hold these.
 */
#include "server/config/text_recordset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"

namespace t35 {
namespace {

constexpr char kPath[] = "/cfg/plant.txt";
// Ends in .mdb while the fake file ends in .txt, so a test that opens this path depends on the
// extension change of ConfigTextPath as well.
constexpr char16_t kConfigured[] = u"/cfg/plant.mdb";
constexpr char kEmpty[] = "<empty>";  // how an unquoted empty field shows in these tests

using Row = std::vector<std::string>;

// What one pass over a table gave. When open is a failure the pass stops there: rows stays empty
// and end keeps its initial S_OK, which then says nothing.
struct Outcome {
  HResult open = S_OK;
  std::vector<Row> rows;
  HResult end = S_OK;  // what stopped the reading: S_FALSE, or the failing result
};

// Keeps the two kinds of empty field apart: a VT_EMPTY element becomes kEmpty, a quoted empty
// field becomes "". The line a,,"",x thus gives a, <empty>, an empty string and x.
Row ToRow(const Variant& v) {
  Row row;
  EXPECT_TRUE(v.is_array());
  EXPECT_EQ(v.array().lower_bound, 0);
  for (const Variant& e : v.array().elements) {
    row.push_back(e.is_empty() ? kEmpty : e.bstr_utf8());
  }
  return row;
}

// Reads until something other than S_OK stops it. GetRow shares out.end with MoveNext, so a row
// that cannot be split ends the pass with its own failure code, and the rows before it are kept.
Outcome ReadTable(FileOpener& files, std::u16string_view table,
                  std::u16string_view path = kConfigured) {
  TextRecordset rs(files);
  Outcome out;
  out.open = rs.Open(table, path, 0, 1, 2);
  if (Failed(out.open)) return out;
  while ((out.end = rs.MoveNext()) == S_OK) {
    Variant v;
    out.end = rs.GetRow(1, 0, 0, &v);
    if (Failed(out.end)) return out;
    out.rows.push_back(ToRow(v));
  }
  return out;
}

Outcome ReadText(std::string_view bytes, std::u16string_view table = u"Ports") {
  FakeFileOpener files;
  files.Add(kPath, bytes);
  return ReadTable(files, table);
}

// Writes the byte-order mark FF FE and then each code unit low byte first: the euro sign, U+20AC,
// becomes AC 20.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// One file text and what reading its table Ports must give. With a failing open the rows are empty
// and the end value is not compared.
struct Case {
  const char* name;
  std::string file;
  HResult open;
  std::vector<Row> rows;
  HResult end;
};

class SectionTest : public testing::TestWithParam<Case> {};

TEST_P(SectionTest, ReadsRowsOfPorts) {
  const Case& c = GetParam();
  // Reading the same bytes through 1-byte, odd-sized and full reads must not change anything.
  for (std::size_t max_read : {std::size_t{1}, std::size_t{3}, kChunkBytes}) {
    SCOPED_TRACE(max_read);
    FakeFileOpener files;
    files.Add(kPath, c.file);
    files.set_max_read(max_read);
    const Outcome got = ReadTable(files, u"Ports");
    EXPECT_EQ(got.open, c.open);
    EXPECT_EQ(got.rows, c.rows);
    if (Succeeded(c.open)) {
      EXPECT_EQ(got.end, c.end);
    }
  }
}

// Exactly the longest 8-bit line; one more character makes it too long.
const std::string kLong4095(4095, 'x');
const std::string kField248(248, 'f');

// In MixedLineEnds, "3\r\r\n4\n" is the row 3 ended by a CR, an empty row ended by CR LF, and the
// row 4 ended by an LF. A quote in the middle of a field stays in the value, but the quote closing
// that stretch does not: a"b,c"d,e gives a"b,cd and e. The 248-character limit applies to the
// value without its enclosing quotes. A line of 2047 commas has 2048 empty fields, one more than
// its commas.
INSTANTIATE_TEST_SUITE_P(
    Files, SectionTest,
    testing::Values(
        Case{"HeaderOnFirstLineWithoutBom",
             "#PORTS\r\nid,name\r\n1,COM1\r\n",
             S_OK,
             {{"1", "COM1"}},
             S_FALSE},
        Case{"MixedCaseHeaderIsNoHeader", "#Ports\r\ncap\r\n1\r\n", E_FAIL, {}, S_OK},
        Case{"HeaderWithTrailingCommaIsNoHeader", "#PORTS,\r\ncap\r\n1\r\n", E_FAIL, {}, S_OK},
        Case{"CaptionIsNeverARow", "#PORTS\r\n1,2\r\n3,4\r\n", S_OK, {{"3", "4"}}, S_FALSE},
        Case{"OtherSectionsAreSkipped",
             "junk\r\n#DEVICES\r\ncap\r\n9\r\n#PORTS\r\ncap\r\n1\r\n#FOLDERS\r\ncap\r\n8\r\n",
             S_OK,
             {{"1"}},
             S_FALSE},
        Case{"SectionFollowedByHeaderIsEmpty", "#PORTS\r\ncap\r\n#DEVICES\r\n", S_OK, {}, S_FALSE},
        Case{"HashRowEndsTheSection",
             "#PORTS\r\ncap\r\n1\r\n#comment\r\n2\r\n",
             S_OK,
             {{"1"}},
             S_FALSE},
        Case{"UnterminatedLastRowIsLost", "#PORTS\r\ncap\r\n1\r\n2", S_OK, {{"1"}}, S_FALSE},
        Case{"HeaderAsUnterminatedLastLineIsMissing", "#PORTS", E_FAIL, {}, S_OK},
        Case{"CharacterAfterLoneCrIsKept",
             "#PORTS\rXcap\rXa\rXb,c\r",
             S_OK,
             {{"Xa"}, {"Xb", "c"}},
             S_FALSE},
        Case{"MixedLineEnds",
             "#PORTS\r\ncap\n1\r2\r\n\n3\r\r\n4\n",
             S_OK,
             {{"1"}, {"2"}, {kEmpty}, {"3"}, {kEmpty}, {"4"}},
             S_FALSE},
        Case{"LfAfterCrLfIsAnEmptyLine",
             "#PORTS\r\ncap\r\n\n1\r\n",
             S_OK,
             {{kEmpty}, {"1"}},
             S_FALSE},
        Case{"EmptyAndQuotedFields",
             "#PORTS\r\ncap\r\na,,\"\",x\r\n",
             S_OK,
             {{"a", kEmpty, "", "x"}},
             S_FALSE},
        Case{"QuotedComma", "#PORTS\r\ncap\r\n\"1,5\",2\r\n", S_OK, {{"1,5", "2"}}, S_FALSE},
        Case{"DoubledQuotes",
             "#PORTS\r\ncap\r\n\"say \"\"hi\"\"\"\r\n",
             S_OK,
             {{"say \"hi\""}},
             S_FALSE},
        Case{"QuoteInsideFieldOpensStretch",
             "#PORTS\r\ncap\r\na\"b,c\"d,e\r\n",
             S_OK,
             {{"a\"b,cd", "e"}},
             S_FALSE},
        Case{"SpacesAreKept", "#PORTS\r\ncap\r\n 1 , a \r\n", S_OK, {{" 1 ", " a "}}, S_FALSE},
        Case{"EmptyLineIsOneEmptyField", "#PORTS\r\ncap\r\n\r\n", S_OK, {{kEmpty}}, S_FALSE},
        Case{"LineOf4096CharactersFails",
             "#PORTS\r\ncap\r\n" + kLong4095 + "x\r\n1\r\n",
             S_OK,
             {},
             E_FAIL},
        Case{"OverlongLineWhileSearchingFails",
             kLong4095 + "x\r\n#PORTS\r\ncap\r\n",
             E_FAIL,
             {},
             S_OK},
        Case{"FieldOf248Characters",
             "#PORTS\r\ncap\r\n" + kField248 + ",\"" + kField248 + "\"\r\n",
             S_OK,
             {{kField248, kField248}},
             S_FALSE},
        Case{"FieldOf249CharactersFailsTheRow",
             "#PORTS\r\ncap\r\n1\r\n" + kField248 + "f\r\n",
             S_OK,
             {{"1"}},
             E_FAIL},
        Case{"Utf16File",
             Utf16File(u"#PORTS\r\ncap\r\n1,\u00c4\u20ac\r\n2\r"),
             S_OK,
             {{"1", "\u00c4\u20ac"}, {"2"}},
             S_FALSE},
        Case{"Utf16LoneLastByteIsLost",
             Utf16File(u"#PORTS\r\ncap\r\n1\r\n") + "2",
             S_OK,
             {{"1"}},
             S_FALSE},
        Case{"Utf16LineOf2047Units",
             Utf16File(u"#PORTS\r\ncap\r\n" + std::u16string(2047, u',') + u"\r\n"),
             S_OK,
             {Row(2048, kEmpty)},
             S_FALSE},
        Case{"Utf16LineOf2048UnitsFails",
             Utf16File(u"#PORTS\r\ncap\r\n" + std::u16string(2048, u',') + u"\r\n"),
             S_OK,
             {},
             E_FAIL},
        Case{"BomBytesWithoutFeAreText", "\xFF#PORTS\r\ncap\r\n", E_FAIL, {}, S_OK},
        Case{"EmptyFile", "", E_FAIL, {}, S_OK}),
    [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// One text in each line-end form, in 8-bit and UTF-16 files, read whole chunks at a time and a
// byte at a time: the rows must not depend on the form.
struct LineEnd {
  const char* name;
  std::u16string_view end;
};

class LineEndTest : public testing::TestWithParam<LineEnd> {
 protected:
  // Ends the last line too, since an unterminated last line would not count as a row.
  std::u16string Text(const std::vector<std::u16string>& lines) const {
    std::u16string text;
    for (const std::u16string& line : lines) text += line + std::u16string(GetParam().end);
    return text;
  }
};

// Keeps only the low byte of each character, so it suits text up to U+00FF; the texts passed here
// are plain ASCII.
std::string EightBit(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) bytes.push_back(static_cast<char>(c));
  return bytes;
}

TEST_P(LineEndTest, SameRowsInEveryForm) {
  // Grows from 1 character by 2 at a time and so lands exactly on 2047, the UTF-16 limit. The same
  // row also fits an 8-bit line, which lets one text serve both encodings.
  std::u16string long_row = u"1";
  while (long_row.size() < kMaxLine16) long_row += u",2";
  // 8-bit: the first line end sits on the last byte of the first chunk, so the LF of a CR LF
  // starts the second chunk. UTF-16: the same with the byte-order mark in front.
  for (const bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
    // 8-bit: 127 characters fill bytes 0 to 126 and the line end starts at byte 127. UTF-16: the
    // mark takes 2 bytes and 62 characters take 124, so the line end starts at byte 126 and fills
    // the chunk.
    const std::size_t first_end = utf16 ? (kChunkBytes - 2) / 2 - 1 : kChunkBytes - 1;
    // The table sits between two others, so a line end counted wrongly would show as a missing
    // section, an extra empty row or the 9 or 8 of a neighbour.
    const std::u16string text =
        Text({std::u16string(first_end, u'j'), u"#DEVICES", u"cap", u"9", u"#PORTS", u"cap",
              u"1,COM1", u"", u"\"a,b\",x", long_row, u"#FOLDERS", u"cap", u"8"});
    const std::string file = utf16 ? Utf16File(text) : EightBit(text);
    for (std::size_t max_read : {std::size_t{1}, kChunkBytes}) {
      SCOPED_TRACE(max_read);
      FakeFileOpener files;
      files.Add(kPath, file);
      files.set_max_read(max_read);
      const Outcome got = ReadTable(files, u"Ports");
      EXPECT_EQ(got.open, S_OK);
      // Must be an ASSERT, because the checks below index the rows.
      ASSERT_EQ(got.rows.size(), 4u);
      EXPECT_EQ(got.rows[0], (Row{"1", "COM1"}));
      EXPECT_EQ(got.rows[1], Row{kEmpty});
      EXPECT_EQ(got.rows[2], (Row{"a,b", "x"}));
      // 2047 characters are 1024 digits and 1023 commas, hence 1024 fields, which is 4096 / 4.
      EXPECT_EQ(got.rows[3].size(), kLineBufferBytes / 4);
      EXPECT_EQ(got.end, S_FALSE);
    }
  }
}

// Checks both sides of the limit: a line of exactly the limit is accepted and one character more
// is refused. The line end must not count towards the length, or CR LF files would allow shorter
// lines than the others.
TEST_P(LineEndTest, LineLimitIsTheSameInEveryForm) {
  for (const bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
    const std::size_t limit = utf16 ? kMaxLine16 : kMaxLine8;
    for (const std::size_t length : {limit, limit + 1}) {
      SCOPED_TRACE(length);
      const std::u16string text = Text({u"#PORTS", u"cap", std::u16string(length, u','), u"1"});
      FakeFileOpener files;
      files.Add(kPath, utf16 ? Utf16File(text) : EightBit(text));
      TextRecordset rs(files);
      ASSERT_EQ(rs.Open(u"Ports", kConfigured), S_OK);
      if (length == limit) {
        EXPECT_EQ(rs.MoveNext(), S_OK);
        EXPECT_EQ(rs.MoveNext(), S_OK);
        // Header, caption, long line and the row 1 make four; counting the LF of a CR LF by itself
        // would give more.
        EXPECT_EQ(rs.line_number(), 4u) << "a line end counts one line, whatever its form";
      } else {
        EXPECT_EQ(rs.MoveNext(), E_FAIL);
        EXPECT_EQ(rs.fault(), RecordsetFault::kLineTooLong);
        // The number is that of the failing line itself, after the header and the caption, not of
        // the last good one.
        EXPECT_EQ(rs.line_number(), 3u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LineEndTest,
                         testing::Values(LineEnd{"CrLf", u"\r\n"}, LineEnd{"Lf", u"\n"},
                                         LineEnd{"Cr", u"\r"}),
                         [](const testing::TestParamInfo<LineEnd>& p) { return p.param.name; });

// One digit plus 2047 pairs of comma and digit is 4095 characters and 2048 fields. Checking the
// last field shows that the end of the line was not cut off.
TEST(TextRecordsetTest, LineOf4095CharactersIsARow) {
  std::string line = "1";
  while (line.size() < 4095) line += ",2";
  ASSERT_EQ(line.size(), 4095u);
  const Outcome got = ReadText("#PORTS\r\ncap\r\n" + line + "\r\n");
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0].size(), 2048u);
  EXPECT_EQ(got.rows[0].back(), "2");
}

// The long line has 4097 characters, two over the limit, so a reader that carried on after the
// 4096th would find a leftover x and take it for a row. The same object is then opened again
// without Close, which must start a fresh search.
TEST(TextRecordsetTest, FailuresNameTheLine) {
  FakeFileOpener files;
  files.Add(kPath, "#PORTS\r\ncap\r\n1\r\n" + kLong4095 + "xx\r\n");
  TextRecordset rs(files);
  ASSERT_EQ(rs.Open(u"Ports", kConfigured), S_OK);
  EXPECT_EQ(rs.MoveNext(), S_OK);
  EXPECT_EQ(rs.MoveNext(), E_FAIL);
  EXPECT_EQ(rs.fault(), RecordsetFault::kLineTooLong);
  EXPECT_EQ(rs.line_number(), 4u);
  EXPECT_EQ(rs.DescribeFault("Ports"),
            "/cfg/plant.txt: table Ports: line 4 longer than 4095 characters");
  EXPECT_EQ(rs.MoveNext(), E_FAIL) << "the reader never resumes in the middle of a line";

  // The header search meets the same line.
  ASSERT_EQ(rs.Open(u"Devices", kConfigured), E_FAIL);
  EXPECT_EQ(rs.fault(), RecordsetFault::kLineTooLong);

  // Without the long line the search gets to the end of the file, so the fault changes from a line
  // that is too long to a missing section. The message shows the table name in upper case, as the
  // header would be written.
  files.Add(kPath, "#PORTS\r\ncap\r\n");
  ASSERT_EQ(rs.Open(u"Devices", kConfigured), E_FAIL);
  EXPECT_EQ(rs.DescribeFault("Devices"), "/cfg/plant.txt: table Devices: no section #DEVICES");
}

TEST(TextRecordsetTest, EndOfTableIsFinal) {
  // Asking again after the end must not run on into the rows of the next section.
  FakeFileOpener files;
  files.Add(kPath, "#PORTS\r\ncap\r\n1\r\n#DEVICES\r\ncap\r\n2\r\n");
  TextRecordset rs(files);
  // The table name may be in any case because Open upper-cases it; the header in the file must
  // already be upper case, as MixedCaseHeaderIsNoHeader shows.
  ASSERT_EQ(rs.Open(u"ports", kConfigured), S_OK);
  EXPECT_EQ(rs.MoveNext(), S_OK);
  EXPECT_EQ(rs.MoveNext(), S_FALSE);
  EXPECT_EQ(rs.MoveNext(), S_FALSE);
  Variant v;
  // The line read last is the header #DEVICES, which ended the table and is not a current row.
  EXPECT_EQ(rs.GetRow(1, 0, 0, &v), E_FAIL);
}

// With an empty path the table argument is the file name, and list.csv opens list.txt. There is no
// section then, so #A neither ends the table nor counts as a header, and no caption is skipped.
TEST(TextRecordsetTest, WithoutPathEveryLineOfTheNamedFileIsARow) {
  FakeFileOpener files;
  files.Add("/cfg/list.txt", "#A\r\nb,c\r\n");
  const Outcome got = ReadTable(files, u"/cfg/list.csv", u"");
  EXPECT_EQ(got.open, S_OK);
  EXPECT_EQ(got.rows, (std::vector<Row>{{"#A"}, {"b", "c"}}));
}

TEST(TextRecordsetTest, LifecycleResults) {
  FakeFileOpener files;
  files.Add(kPath, "#PORTS\r\ncap\r\n");
  TextRecordset rs(files);
  Variant v;
  EXPECT_EQ(rs.Close(), E_FAIL);
  EXPECT_EQ(rs.MoveNext(), E_FAIL);
  EXPECT_EQ(rs.GetRow(1, 0, 0, &v), E_FAIL);
  EXPECT_EQ(TextRecordset::Unsupported(), E_NOTIMPL);
  // A failed Open leaves no file open, hence the E_FAIL of the Close below, yet the object can be
  // opened again afterwards.
  EXPECT_EQ(rs.Open(u"Ports", u"/cfg/missing.mdb"), E_HANDLE);
  EXPECT_EQ(rs.DescribeFault("Ports"), "/cfg/missing.txt: cannot open the configuration file");
  EXPECT_EQ(rs.Close(), E_FAIL);
  EXPECT_EQ(rs.Open(u"Ports", kConfigured), S_OK);
  EXPECT_EQ(rs.Close(), S_OK);
  EXPECT_EQ(rs.Close(), E_FAIL);
}

TEST(TextRecordsetTest, ReadErrorAtAnyPointFailsTheTable) {
  // Fail each read in turn: the table either fails with E_FAIL or was complete before it.
  const std::string file = "#DEVICES\r\ncap\r\n9\r\n#PORTS\r\ncap\r\n1,a\r\n2,b\r\n3,c\r\n";
  const Outcome good = ReadText(file);
  ASSERT_EQ(good.rows.size(), 3u);
  // The loop has no upper bound and ends by the break below. The text has 46 bytes, so reads of at
  // most 5 bytes need at least ten rounds.
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    FakeFileOpener files;
    files.Add(kPath, file);
    files.set_max_read(5);
    files.set_fail_read_at(n);
    const Outcome got = ReadTable(files, u"Ports");
    if (files.reads() < n) break;  // every read has been failed once
    if (Succeeded(got.open)) {
      // A read error must not pass for the end of the table, which would be S_FALSE and would
      // silently drop rows.
      EXPECT_EQ(got.end, E_FAIL);
      // Equality is allowed: the failing read may come after the third row, when the reader is
      // only looking for the end of the table.
      EXPECT_LE(got.rows.size(), good.rows.size());
    } else {
      EXPECT_EQ(got.open, E_FAIL);
    }
  }
}

struct PathCase {
  const char* configured;
  const char* opened;
};

class ConfigTextPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(ConfigTextPathTest, ReplacesTheExtension) {
  EXPECT_EQ(ConfigTextPath(GetParam().configured), GetParam().opened);
}

// A dot counts only after the last separator: /srv/cfg.old/plant gets .txt appended, while
// /srv/a.b.c loses just .c. A lone final dot is an empty extension and is replaced, and an empty
// path becomes .txt.
INSTANTIATE_TEST_SUITE_P(Paths, ConfigTextPathTest,
                         testing::Values(PathCase{"/srv/plant.mdb", "/srv/plant.txt"},
                                         PathCase{"/srv/plant", "/srv/plant.txt"},
                                         PathCase{"/srv/cfg.old/plant", "/srv/cfg.old/plant.txt"},
                                         PathCase{"/srv/a.b.c", "/srv/a.b.txt"},
                                         PathCase{"plant.", "plant.txt"},
                                         PathCase{"\\cfg.old\\plant", "/cfg.old/plant.txt"},
                                         PathCase{"\\Storage\\plant.mdb", "/Storage/plant.txt"},
                                         PathCase{"", ".txt"}));

// Gives each test a real directory. The process ID in its name keeps test processes running at the
// same time from deleting each other's files.
class RealFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("t35_recordset_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "cfg.old");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(RealFileTest, DotInDirectoryNameIsNoExtension) {
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // ReadTable opens it.
  std::ofstream(dir_ / "cfg.old" / "plant.txt", std::ios::binary) << "#PORTS\r\ncap\r\n7\r\n";
  const Outcome got = ReadTable(PosixFileOpener::Instance(), u"Ports",
                                Utf8ToUtf16((dir_ / "cfg.old" / "plant").string()));
  EXPECT_EQ(got.open, S_OK);
  EXPECT_EQ(got.rows, (std::vector<Row>{{"7"}}));
}

// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so an
// opener that waited would hang the test instead of failing it.
TEST_F(RealFileTest, FifoAndDirectoryAreRefusedWithoutWaiting) {
  const auto fifo = dir_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "dir.txt");
  for (const char* name : {"pipe.mdb", "dir.mdb", "missing.mdb"}) {
    TextRecordset rs;
    EXPECT_EQ(rs.Open(u"Ports", Utf8ToUtf16((dir_ / name).string())), E_HANDLE) << name;
  }
}

}  // namespace
}  // namespace t35
