// Runs the built tolvane35ctl on configuration files and checks what it prints and returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using CtlRun = t35::test_support::CommandResult;

// Checks the rows subcommand from outside, as a user would run it. A test writes a configuration
// text file into its own temporary directory, runs the program on that path with a table name, and
// compares exit status, stdout and stderr with exact texts. The file has to be written before the
// command runs, since it is the sole input the two share. The parameterized suite further down
// reuses the same helpers for files that must be refused.
class CtlRowsTest : public testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // command reads them; binary mode keeps \r\n and zero bytes as given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  // The arguments go to the command line unquoted, so one string can carry several of them or
  // none.
  CtlRun Ctl(const std::string& args) {
    return t35::test_support::RunCommand(std::string(T35_CTL_PATH) + " rows " + args, dir_);
  }

  t35::test_support::TempDir dir_;
};

TEST_F(CtlRowsTest, JsonRowsWithNullForEmptyFields) {
  // An unquoted empty field becomes null and a quoted one becomes an empty string; a doubled quote
  // inside quotes stands for one quote. The line after the section name is not a row.
  Write("plant.txt", "#PORTS\r\nID,Name\r\n1,\"COM1\",,\"\"\r\n2,\"a \"\"b\"\"\"\r\n#DEVICES\r\n");
  // The path names plant.mdb, yet the rows come from the plant.txt beside it.
  const CtlRun r = Ctl((dir_ / "plant.mdb").string() + " Ports --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"table\": \"Ports\", \"rows\": [\n"
            "  [\"1\", \"COM1\", null, \"\"],\n"
            "  [\"2\", \"a \\\"b\\\"\"]\n"
            "], \"result\": \"0x00000000\"}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CtlRowsTest, TextRowsOnePerLine) {
  Write("plant.txt", "#PORTS\r\nID,Name\r\n1,COM1\r\n2,,x\r\n");
  const CtlRun r = Ctl((dir_ / "plant").string() + " Ports");
  EXPECT_EQ(r.status, 0) << r.err;
  // The empty field of row 2 keeps its column: two tabs in a row.
  EXPECT_EQ(r.out, "1\tCOM1\n2\t\tx\n");
}

TEST_F(CtlRowsTest, ControlBytesInAFieldShowEscapedInTextRows) {
  // The length is given because the literal holds a zero byte, at which a plain C string would
  // end.
  Write("plant.txt", std::string("#PORTS\r\ncap\r\n1,a\0b\tc\x7F,\\dev\\d\r\n", 30));
  const CtlRun text = Ctl((dir_ / "plant").string() + " Ports");
  EXPECT_EQ(text.status, 0) << text.err;
  // A raw tab in a field would look like a column break, so it shows as \x09; backslashes stay
  // single here but are doubled in JSON.
  EXPECT_EQ(text.out, "1\ta\\x00b\\x09c\\x7F\t\\dev\\d\n");
  const CtlRun json = Ctl((dir_ / "plant").string() + " Ports --json");
  EXPECT_NE(json.out.find("[\"1\", \"a\\u0000b\\tc\x7F\", \"\\\\dev\\\\d\"]"), std::string::npos)
      << json.out;
}

TEST_F(CtlRowsTest, LinuxLineEndsLoad) {
  Write("plant.txt", "#PORTS\ncap\n1,COM1\n#DEVICES\ncap\n");
  const CtlRun r = Ctl((dir_ / "plant").string() + " Ports");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\tCOM1\n");
}

TEST_F(CtlRowsTest, SnpIdLongerThanEightCharactersIsAWarningNamingTheRow) {
  const std::string cols = ",1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
  Write("plant.txt", "#DEVICES\r\ncap\r\n1,1,\"Boiler\"" + cols + "\"BOILER1\"\r\n2,1,\"Pumps\"" +
                         cols + "\"PUMPHOUSE_B\"\r\n");
  const std::string path = (dir_ / "plant.txt").string();
  // Either spelling finds #DEVICES, and the warning repeats the name as it was typed.
  for (const char* table : {"Devices", "devices"}) {
    SCOPED_TRACE(table);
    for (const char* form : {"", " --json"}) {
      SCOPED_TRACE(form);
      const CtlRun r = Ctl(path + " " + table + form);
      EXPECT_EQ(r.status, 0) << "a warning does not fail the table";
      EXPECT_NE(r.out.find("PUMPHOUSE_B"), std::string::npos) << r.out;
      // Comparing the whole of stderr also proves that the 7 characters of BOILER1 raise no
      // warning.
      EXPECT_EQ(r.err, "tolvane35ctl rows: warning: " + path + ": table " + table +
                           ": line 4: device 2 \"Pumps\": SNP ID \"PUMPHOUSE_B\" is longer than 8 "
                           "characters; \"PUMPHOUS\" is sent\n");
    }
  }
  // The same column of another table is no SNP ID.
  Write("plant.txt", "#PORTS\r\ncap\r\n2,1,\"Pumps\"" + cols + "\"PUMPHOUSE_B\"\r\n");
  EXPECT_EQ(Ctl(path + " Ports").err, "");
}

TEST_F(CtlRowsTest, Utf16FileGivesUtf8) {
  // UTF-16 little endian after its byte order mark: C4 00 is U+00C4, in UTF-8 C3 84, and AC 20 is
  // U+20AC, in UTF-8 E2 82 AC.
  Write("u.txt", std::string("\xFF\xFE#\0P\0\r\0\n\0c\0\r\0\n\0\xC4\0,\0\xAC\x20\r\0\n\0", 24));
  const CtlRun r = Ctl((dir_ / "u.mdb").string() + " p --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"table\": \"p\", \"rows\": [\n  [\"\xC3\x84\", \"\xE2\x82\xAC\"]\n], "
            "\"result\": \"0x00000000\"}\n");
}

TEST_F(CtlRowsTest, EmptyTable) {
  // A section without rows succeeds, unlike a section that is absent.
  Write("plant.txt", "#PORTS\r\ncap\r\n#DEVICES\r\n");
  const CtlRun r = Ctl((dir_ / "plant.txt").string() + " Ports --json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"table\": \"Ports\", \"rows\": [], \"result\": \"0x00000000\"}\n");
}

struct FailureCase {
  const char* name;
  // Left empty, no file is written at all, which is how the missing file is tested.
  std::string file;
  const char* table;
  std::string message;  // after "<dir>/plant.txt"
  const char* result;
};

class CtlRowsFailureTest : public CtlRowsTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CtlRowsFailureTest, NamesFileTableLineAndResult) {
  const FailureCase& c = GetParam();
  if (!c.file.empty()) Write("plant.txt", c.file);
  const std::string path = (dir_ / "plant.txt").string();
  const std::string message = path + c.message + " (" + c.result + ")";

  const CtlRun text = Ctl(path + " " + c.table);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "tolvane35ctl rows: " + message + "\n");

  const CtlRun json = Ctl(path + " " + c.table + " --json");
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find(std::string("\"result\": \"") + c.result + "\""), std::string::npos)
      << json.out;
  // The same message must appear in both forms; it is searched for unescaped, so a case whose
  // message holds quotes would not match.
  EXPECT_NE(json.out.find("\"error\": \"" + message + "\""), std::string::npos) << json.out;
}

// The sizes sit one past each limit: 4096 characters against 4095, 249 against 248. Line numbers
// count from 1 and include the section line. The case names become test names, so they must be
// unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, CtlRowsFailureTest,
    testing::Values(
        FailureCase{"MissingFile", "", "Ports", ": cannot open the configuration file",
                    "0x80070006"},
        FailureCase{"MissingSection", "#PORTS\r\ncap\r\n", "Devices",
                    ": table Devices: no section #DEVICES", "0x80004005"},
        FailureCase{
            "OverlongLine", "#DATAITEMS\r\ncap\r\n1\r\n2\r\n" + std::string(4096, 'x') + "\r\n",
            "DataItems", ": table DataItems: line 5 longer than 4095 characters", "0x80004005"},
        FailureCase{"OverlongField", "#PORTS\r\ncap\r\n1," + std::string(249, 'f') + "\r\n",
                    "Ports", ": table Ports: line 3: a field longer than 248 characters",
                    "0x80004005"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// Status 2 comes from the number of arguments alone, while a file that cannot be used gives 1.
TEST_F(CtlRowsTest, WrongArgumentsAreAUsageError) {
  EXPECT_EQ(Ctl("").status, 2);
  EXPECT_EQ(Ctl("only-file").status, 2);
  EXPECT_EQ(Ctl("a b c").status, 2);
}

}  // namespace
