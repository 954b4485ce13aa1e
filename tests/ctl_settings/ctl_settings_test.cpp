// Runs the built tolvane35ctl with TOLVANE35_REGISTRY pointing at a temporary store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/registry_store.h"
#include "platform/testing/test_support.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

// Checks how the settings subcommand shows, stores and refuses values. A test prepares the store
// file, either through RegistryStore or as raw text, or leaves it absent, then runs the program
// with an environment variable pointing at that file. Results are mostly read back from the JSON
// form, one object per setting. A set or unset is followed by a second run that shows the
// settings, so the file is what carries state between processes and the value is proved to have
// been written.
constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE";

using CtlRun = test_support::CommandResult;
using test_support::ReadFile;

class CtlSettings : public ::testing::Test {
 protected:
  // The assignment in front of the command sets the variable for that one process. The arguments
  // are passed on as shell text, so a test must quote values with spaces, backslashes or an empty
  // value itself.
  CtlRun Ctl(const std::string& args) {
    return test_support::RunCommand(
        "TOLVANE35_REGISTRY='" + store_path_.string() + "' '" T35_CTL "' " + args, dir_);
  }
  // The JSON object of one setting, e.g. {"name": "ScanRate", "value": 50, "source": "default"}.
  static std::string Setting(const std::string& json, const std::string& name) {
    std::smatch m;
    // The match runs from the name to the first closing brace, so it works for values that hold no
    // brace. A setting that is not found gives an empty string, which fails the comparison.
    const std::regex re("\\{\"name\": \"" + name + "\"[^}]*\\}");
    return std::regex_search(json, m, re) ? m.str() : "";
  }

  test_support::TempDir dir_;
  // This is initialized from dir_ and must stay declared after it. It is just a path: the file
  // does not exist until a test or the program creates it.
  fs::path store_path_ = dir_ / "registry.reg";
};

TEST_F(CtlSettings, JsonShowsValuesAndWhereTheyCameFrom) {
  RegistryStore store(store_path_);
  // Stored as text where a number is expected, 100 is not used: the default 50 is shown and marked
  // unusable.
  ASSERT_EQ(store.Set(kKey, u"ScanRate", RegValue::Text(u"100")), S_OK);
  // The 7 is shown as stored although settings set takes 0 to 1 for this name; reading does not
  // apply that range.
  ASSERT_EQ(store.Set(kKey, u"BackgroundPoll", RegValue::Dword(7)), S_OK);
  // Stored as 1500 but shown as 1.5, a thousandth of the stored number.
  ASSERT_EQ(store.Set(kKey, u"MinimumRTUFrameTimeout", RegValue::Dword(1500)), S_OK);
  ASSERT_EQ(store.Set(kKey, u"DefaultAlarmMessageFormat", RegValue::Text(u"%s \"\u00e9\" %s")),
            S_OK);
  // The file name lives in a subkey, and its backslashes appear doubled in the JSON.
  ASSERT_EQ(store.Set(std::string(kKey) + "\\Configuration", u"FileName",
                      RegValue::Text(u"\\Storage Card\\plant.mdb")),
            S_OK);
  const CtlRun r = Ctl("settings --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Setting(r.out, "ScanRate"),
            R"({"name": "ScanRate", "value": 50, "source": "default", "unusable": true})");
  EXPECT_EQ(Setting(r.out, "BackgroundPoll"),
            R"({"name": "BackgroundPoll", "value": 7, "source": "store"})");
  EXPECT_EQ(Setting(r.out, "MinimumRTUFrameTimeout"),
            R"({"name": "MinimumRTUFrameTimeout", "value": 1.5, "source": "store"})");
  EXPECT_EQ(Setting(r.out, "DefaultAlarmMessageFormat"),
            "{\"name\": \"DefaultAlarmMessageFormat\", \"value\": \"%s \\\"\u00e9\\\" %s\", "
            "\"source\": \"store\"}");
  EXPECT_EQ(Setting(r.out, "MaxTags"),
            R"({"name": "MaxTags", "value": 2147483647, "source": "default"})");
  EXPECT_NE(r.out.find(R"("configurationFile": "\\Storage Card\\plant.mdb")"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("configurationFileSource": "store")"), std::string::npos);
  // Counts opening braces over the whole output. Each setting is an object of its own, so adding
  // or dropping one changes this total of 30 and the number has to follow.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 1 + 26 + 3);
}

TEST_F(CtlSettings, MissingStoreGivesDefaultsAndTheDefaultPath) {
  const CtlRun r = Ctl("settings --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Setting(r.out, "MinimumRTUFrameTimeout"),
            R"({"name": "MinimumRTUFrameTimeout", "value": 0, "source": "default"})");
  // With nothing stored, the configuration file is looked for beside the program itself, not in
  // the working directory.
  const std::string dir = fs::path(T35_CTL).parent_path().string();
  EXPECT_NE(r.out.find("\"configurationFile\": \"" + dir + "/Tolvane35.mdb\""), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\"source\": \"store\""), std::string::npos);
  EXPECT_FALSE(fs::exists(store_path_));  // reading never creates the store

  const CtlRun text = Ctl("settings");
  ASSERT_EQ(text.status, 0);
  // The text form pads its columns with blanks, so the pattern allows one or more; the newlines on
  // both sides tie it to a whole line.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nScanRate +50 +default\n"))) << text.out;
}

TEST_F(CtlSettings, DemoStoreReads) {
  std::string demo = ReadFile(fs::path(T35_EXAMPLES) / "registry.reg.in");
  const std::string marker = "@EXAMPLES@";
  // Replaces each marker with the real directory. The search resumes at the start of the inserted
  // path, so that path must not contain the marker itself or the loop would not end.
  for (auto at = demo.find(marker); at != std::string::npos; at = demo.find(marker, at)) {
    demo.replace(at, marker.size(), T35_EXAMPLES);
  }
  std::ofstream(store_path_) << demo;
  const CtlRun r = Ctl("settings --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"configurationFile\": \"" T35_EXAMPLES "/plant.mdb\""), std::string::npos);
  EXPECT_EQ(Setting(r.out, "ScanRate"), R"({"name": "ScanRate", "value": 100, "source": "store"})");
}

TEST_F(CtlSettings, MalformedStoreFailsNamingFileAndLine) {
  std::ofstream(store_path_) << "Windows Registry Editor Version 5.00\n\n[" << kKey
                             << "]\n\"ScanRate\"=dword:0000000g\n";
  for (const char* args : {"settings", "settings --json"}) {
    const CtlRun r = Ctl(args);
    EXPECT_NE(r.status, 0);
    // Nothing is printed on stdout even with --json, so a reader of the output never sees half a
    // result.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(store_path_.string() + ":4:"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Ctl("settings --bogus").status, 2);
}

TEST_F(CtlSettings, SetAndUnsetStoreWhatTheServerReads) {
  // The steps share one store and run in order. The second finds ScanRate in other letter case and
  // reads 0x20 as 32; the last unsets a value that is already gone and must still succeed.
  const struct {
    std::string args;
    std::string setting;  // as `settings --json` shows it afterwards
  } steps[] = {
      {"set ScanRate 100", R"({"name": "ScanRate", "value": 100, "source": "store"})"},
      {"set scanrate 0x20", R"({"name": "ScanRate", "value": 32, "source": "store"})"},
      {"set TrackingWrites 3", R"({"name": "TrackingWrites", "value": 3, "source": "store"})"},
      {"set MinimumRTUFrameTimeout 1500",
       R"({"name": "MinimumRTUFrameTimeout", "value": 1.5, "source": "store"})"},
      {"set DefaultAlarmMessageFormat '%s: %s'",
       R"({"name": "DefaultAlarmMessageFormat", "value": "%s: %s", "source": "store"})"},
      {"unset ScanRate", R"({"name": "ScanRate", "value": 50, "source": "default"})"},
      {"unset ScanRate", R"({"name": "ScanRate", "value": 50, "source": "default"})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    const CtlRun r = Ctl("settings " + step.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The text {"name": " is 10 characters long, so the name starts at offset 10 and ends before
    // the next quote; for ScanRate that is offset 18, a length of 8.
    const std::string name = step.setting.substr(10, step.setting.find('"', 10) - 10);
    EXPECT_EQ(Setting(Ctl("settings --json").out, name), step.setting);
  }
  // The configuration path is stored absolute; Windows-style paths stay as they are.
  const CtlRun relative = test_support::RunCommand(
      "cd '" + dir_.path().string() + "' && TOLVANE35_REGISTRY='" + store_path_.string() +
          "' '" T35_CTL "' settings set Configuration\\\\FileName plant.mdb",
      dir_);
  // The command changed into the temporary directory first, so plant.mdb must come back as that
  // directory plus the name.
  ASSERT_EQ(relative.status, 0) << relative.err;
  EXPECT_NE(
      Ctl("settings --json")
          .out.find("\"configurationFile\": \"" + (dir_.path() / "plant.mdb").string() + "\""),
      std::string::npos);
  // FileName without its subkey is accepted too. The single quotes keep the shell from eating the
  // backslashes.
  ASSERT_EQ(Ctl("settings set FileName '\\Storage Card\\plant.mdb'").status, 0);
  EXPECT_NE(Ctl("settings --json").out.find(R"("configurationFile": "\\Storage Card\\plant.mdb")"),
            std::string::npos);
}

TEST_F(CtlSettings, SetRefusesUnknownNamesAndValuesOutOfRange) {
  // The limits are tried one step outside: 4294967296 is 2^32, one more than 32 bits hold, and the
  // file name is a slash plus 259 characters, 260 in all. The message is searched for as a part of
  // stderr.
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"set ScanRat 100", "unknown setting 'ScanRat'"},
      {"set ScanRate 12x", "'12x' is not a number"},
      {"set ScanRate -1", "'-1' is not a number"},
      {"set ScanRate 1,5", "'1,5' is not a number"},
      {"set ScanRate 4294967296", "'4294967296' is not a number"},
      {"set ScanRate ''", "'' is not a number"},
      {"set TrackingWrites 4", "4 is out of range (0 to 3)"},
      {"set BackgroundPoll 2", "2 is out of range (0 to 1)"},
      {"set ComponentNumThreads 0", "0 is out of range (1 to 256)"},
      {"set FileName /" + std::string(259, 'x'), "260 characters is too long (at most 259)"},
      {"set ScanRate", "usage: tolvane35ctl settings set NAME VALUE"},
      {"unset Bogus", "unknown setting 'Bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CtlRun r = Ctl("settings " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // No refused command may leave a store behind, so the checks have to come before the file is
  // created.
  EXPECT_FALSE(fs::exists(store_path_));
}

// Opening a FIFO for reading would wait for a writer for ever.
TEST_F(CtlSettings, StoreThatIsAFifoFailsAtOnceNamingIt) {
  ASSERT_EQ(::mkfifo(store_path_.c_str(), 0600), 0);
  // One reading and two writing commands, since all of them have to look at the store first. The
  // status is 1, not the 2 of wrong arguments.
  for (const char* args : {"settings", "settings set ScanRate 5", "settings unset ScanRate"}) {
    SCOPED_TRACE(args);
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(store_path_.string() + ": the store must be a regular file, this is a FIFO"),
        std::string::npos)
        << r.err;
  }
}

// A text holding bytes that are not UTF-8 is shown escaped, and a write of another setting keeps
// its bytes.
TEST_F(CtlSettings, BytesThatAreNotUtf8AreShownEscapedAndKept) {
  // A lone E9 byte followed by t is not valid UTF-8. The t also ends the hexadecimal escape in
  // this literal.
  const std::string line = "\"DefaultAlarmMessageFormat\"=\"%s \xE9t\xE9 %s\"";
  std::ofstream(store_path_) << "Windows Registry Editor Version 5.00\n\n[" << kKey << "]\n"
                             << line << "\n";
  ASSERT_EQ(Ctl("settings set ScanRate 5").status, 0);
  // The old line must survive the rewrite byte for byte, not in its escaped display form.
  EXPECT_NE(ReadFile(store_path_).find(line + "\n"), std::string::npos);
  const CtlRun r = Ctl("settings --json");
  ASSERT_EQ(r.status, 0) << r.err;
  // In the raw literal the backslash is doubled, as JSON needs, so a JSON reader gets the four
  // characters \xE9.
  EXPECT_EQ(
      Setting(r.out, "DefaultAlarmMessageFormat"),
      R"({"name": "DefaultAlarmMessageFormat", "value": "%s \\xE9t\\xE9 %s", "source": "store"})");
}

}  // namespace
}  // namespace t35
