// Runs the built tolvane35ctl with TOLVANE35_REGISTRY pointing at a temporary store.
#include <gtest/gtest.h>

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

constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE";

using CtlRun = test_support::CommandResult;
using test_support::ReadFile;

class CtlSettings : public ::testing::Test {
 protected:
  CtlRun Ctl(const std::string& args) {
    return test_support::RunCommand(
        "TOLVANE35_REGISTRY='" + store_path_.string() + "' '" T35_CTL "' " + args, dir_);
  }
  // The JSON object of one setting, e.g. {"name": "ScanRate", "value": 50, "source": "default"}.
  static std::string Setting(const std::string& json, const std::string& name) {
    std::smatch m;
    const std::regex re("\\{\"name\": \"" + name + "\"[^}]*\\}");
    return std::regex_search(json, m, re) ? m.str() : "";
  }

  test_support::TempDir dir_;
  fs::path store_path_ = dir_ / "registry.reg";
};

TEST_F(CtlSettings, JsonShowsValuesAndWhereTheyCameFrom) {
  RegistryStore store(store_path_);
  ASSERT_EQ(store.Set(kKey, u"ScanRate", RegValue::Text(u"100")), S_OK);
  ASSERT_EQ(store.Set(kKey, u"BackgroundPoll", RegValue::Dword(7)), S_OK);
  ASSERT_EQ(store.Set(kKey, u"MinimumRTUFrameTimeout", RegValue::Dword(1500)), S_OK);
  ASSERT_EQ(store.Set(kKey, u"DefaultAlarmMessageFormat", RegValue::Text(u"%s \"\u00e9\" %s")),
            S_OK);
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
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 1 + 26 + 3);
}

TEST_F(CtlSettings, MissingStoreGivesDefaultsAndTheDefaultPath) {
  const CtlRun r = Ctl("settings --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Setting(r.out, "MinimumRTUFrameTimeout"),
            R"({"name": "MinimumRTUFrameTimeout", "value": 0, "source": "default"})");
  const std::string dir = fs::path(T35_CTL).parent_path().string();
  EXPECT_NE(r.out.find("\"configurationFile\": \"" + dir + "/Tolvane35.mdb\""), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\"source\": \"store\""), std::string::npos);
  EXPECT_FALSE(fs::exists(store_path_));  // reading never creates the store

  const CtlRun text = Ctl("settings");
  ASSERT_EQ(text.status, 0);
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nScanRate +50 +default\n"))) << text.out;
}

TEST_F(CtlSettings, DemoStoreReads) {
  std::string demo = ReadFile(fs::path(T35_EXAMPLES) / "registry.reg.in");
  const std::string marker = "@EXAMPLES@";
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
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(store_path_.string() + ":4:"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Ctl("settings --bogus").status, 2);
}

}  // namespace
}  // namespace t35
