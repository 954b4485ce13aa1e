/*
 * Checks the settings readers against real stores: each test writes values, reads them back
 * through the public functions and compares both the result and the reported source. Two
 * parameterised suites cover the acceptance rules, one for rows of the settings table and one for
 * the configuration file name. The remaining tests cover absent values, the process-wide case
 * flag, the default path and a store file that cannot be parsed. Expected defaults are written as
 * literals in many places, so changing a default means changing them here too.
 */
#include "server/engine/engine_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/registry_fixture.h"
#include "server/identity/product_identity.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

using SettingsStore = test_support::TempRegistryTest;

// Returns a reference into the table, not a copy, because the row test subtracts the table's start
// from its address. A misspelt name throws and so fails the test.
const SettingRow& Row(std::u16string_view name) {
  for (const auto& r : SettingRows())
    if (r.name == name) return r;
  throw std::logic_error("no such row");
}

// Pairs a type with arbitrary bytes, which lets a case store a length or an ending that the
// readers must refuse.
RegValue Raw(RegType type, std::vector<std::uint8_t> data) {
  return RegValue{type, std::move(data)};
}

// Only one of number and text is compared, depending on the row's kind; the other is a filler.
// When from_store is false, the expected value is the record's default.
struct RowCase {
  const char* label;
  std::u16string stored_name;  // as written into the store (case may differ)
  RegValue stored;
  std::u16string row;
  std::uint32_t number;  // expected for number rows
  std::u16string text;   // expected for the text row
  bool from_store;
};

class EngineSettingsRow : public SettingsStore, public ::testing::WithParamInterface<RowCase> {};

TEST_P(EngineSettingsRow, ReadsOnlyWhatTheRulesAccept) {
  const RowCase& c = GetParam();
  RegistryStore store = Store();
  ASSERT_EQ(store.Set(kSettingsKey, c.stored_name, c.stored), S_OK);
  EngineSettings s;
  // Left unset on purpose of the call below, which fills every entry before it reads the first
  // row.
  SettingSources sources;
  ASSERT_EQ(ReadEngineSettings(store, &s, &sources), S_OK);
  const SettingRow& row = Row(c.row);
  if (row.text) {
    EXPECT_EQ(s.*row.text, c.text);
  } else {
    EXPECT_EQ(s.*row.number, c.number);
  }
  // The row's distance from the start of the table is its index in sources. ScanRate, the ninth
  // row, gives 8.
  const auto index = static_cast<std::size_t>(&row - SettingRows().data());
  EXPECT_EQ(sources[index], c.from_store ? SettingSource::kStore : SettingSource::kDefault);
}

// Repeats one character, so only the length can decide whether the text is accepted.
std::u16string Chars(std::size_t n) { return std::u16string(n, u'%'); }

// Refused values differ from the default, so a wrongly accepted one would show: the 8-byte zero
// for AlwaysUpdateTimestamp must leave 1. The capacity of 1024 includes the NUL, so 1023
// characters fit and 1024 do not. In EndsAtFirstNul the bytes hold 'a', NUL, 'b', NUL, and only
// "a" is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineSettingsRow,
    ::testing::Values(
        RowCase{"ScanRateAsText", u"ScanRate", RegValue::Text(u"100"), u"ScanRate", 50, u"", false},
        RowCase{"ScanRateDword", u"scanrate", RegValue::Dword(100), u"ScanRate", 100, u"", true},
        RowCase{"BackgroundPoll7IsOn", u"BackgroundPoll", RegValue::Dword(7), u"BackgroundPoll", 7,
                u"", true},
        RowCase{"MaxTagsUnsigned", u"MaxTags", RegValue::Dword(0xFFFFFFFFu), u"MaxTags",
                0xFFFFFFFFu, u"", true},
        RowCase{"DwordOf3Bytes", u"DormantTime", Raw(RegType::kDword, {1, 2, 3}), u"DormantTime",
                600000, u"", false},
        RowCase{"DwordOf8Bytes", u"DormantTime", Raw(RegType::kDword, {1, 0, 0, 0, 0, 0, 0, 0}),
                u"DormantTime", 600000, u"", false},
        RowCase{"BinaryOf4Bytes", u"DormantTime", Raw(RegType::kBinary, {1, 0, 0, 0}),
                u"DormantTime", 600000, u"", false},
        RowCase{"QwordFlag", u"AlwaysUpdateTimestamp",
                Raw(RegType::kQword, {0, 0, 0, 0, 0, 0, 0, 0}), u"AlwaysUpdateTimestamp", 1, u"",
                false},
        RowCase{"FlagZero", u"WriteAutoUpdateCache", RegValue::Dword(0), u"WriteAutoUpdateCache", 0,
                u"", true},
        RowCase{"Text", u"DefaultAlarmMessageFormat", RegValue::Text(u"%s: %s"),
                u"DefaultAlarmMessageFormat", 0, u"%s: %s", true},
        RowCase{"ExpandNotExpanded", u"DefaultAlarmMessageFormat",
                RegValue::Text(u"%HOME% %s", RegType::kExpandSz), u"DefaultAlarmMessageFormat", 0,
                u"%HOME% %s", true},
        RowCase{"TextAsDword", u"DefaultAlarmMessageFormat", RegValue::Dword(1),
                u"DefaultAlarmMessageFormat", 0, u"%s %s", false},
        RowCase{"EmptyValueIsEmptyText", u"DefaultAlarmMessageFormat", Raw(RegType::kSz, {}),
                u"DefaultAlarmMessageFormat", 0, u"", true},
        RowCase{"OddLength", u"DefaultAlarmMessageFormat", Raw(RegType::kSz, {'a', 0, 0}),
                u"DefaultAlarmMessageFormat", 0, u"%s %s", false},
        RowCase{"NotTerminated", u"DefaultAlarmMessageFormat", Raw(RegType::kSz, {'a', 0}),
                u"DefaultAlarmMessageFormat", 0, u"%s %s", false},
        RowCase{"EndsAtFirstNul", u"DefaultAlarmMessageFormat",
                Raw(RegType::kSz, {'a', 0, 0, 0, 'b', 0, 0, 0}), u"DefaultAlarmMessageFormat", 0,
                u"a", true},
        RowCase{"1023CharsFit", u"DefaultAlarmMessageFormat", RegValue::Text(Chars(1023)),
                u"DefaultAlarmMessageFormat", 0, Chars(1023), true},
        RowCase{"1024CharsDoNot", u"DefaultAlarmMessageFormat", RegValue::Text(Chars(1024)),
                u"DefaultAlarmMessageFormat", 0, u"%s %s", false}),
    [](const ::testing::TestParamInfo<RowCase>& param_info) { return param_info.param.label; });

TEST_F(SettingsStore, AbsentKeyGivesEveryDefault) {
  RegistryStore store = Store();
  // Stores the same value name under another key, so the test also shows that the reader looks in
  // the settings key alone.
  ASSERT_EQ(store.Set("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"ScanRate", RegValue::Dword(1)),
            S_OK);
  EngineSettings s;
  s.scan_rate = 77;  // the reader only overwrites what it reads
  SettingSources sources;
  ASSERT_EQ(ReadEngineSettings(store, &s, &sources), S_OK);
  EXPECT_EQ(s.scan_rate, 77u);
  // Puts back the default that the 77 replaced, because the loop below compares the whole record
  // with a fresh one.
  s.scan_rate = 50;
  const EngineSettings defaults;
  for (std::size_t i = 0; i < kSettingRowCount; ++i) {
    const SettingRow& r = SettingRows()[i];
    EXPECT_EQ(sources[i], SettingSource::kDefault);
    if (r.text) {
      EXPECT_EQ(s.*r.text, defaults.*r.text);
    } else {
      EXPECT_EQ(s.*r.number, defaults.*r.number);
    }
  }
  EXPECT_EQ(defaults.max_tags, 2147483647u);
  EXPECT_EQ(defaults.default_alarm_message_format, u"%s %s");

  DaServerSettings da;
  ASSERT_EQ(ReadDaServerSettings(store, &da), S_OK);
  EXPECT_EQ(da.min_update_rate, 2u);
  EXPECT_EQ(da.default_update_rate, 50u);

  std::string path;
  // Starts at the opposite value, so the kDefault expected below proves that the call wrote it.
  SettingSource source = SettingSource::kStore;
  ASSERT_EQ(GetConfigurationFileName(store, &path, &source), S_OK);
  EXPECT_EQ(source, SettingSource::kDefault);
  EXPECT_EQ(path, DefaultConfigurationFileName(ExecutablePath()));
  EXPECT_EQ(fs::path(path).filename(), "Tolvane35.mdb");
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(ExecutablePath()).parent_path());
}

TEST_F(SettingsStore, GenericReadersLeaveTheCallersValueWhenAbsent) {
  RegistryStore store = Store();
  ASSERT_EQ(store.Set(kSettingsKey, kMinUpdateRateName, RegValue::Dword(10)), S_OK);
  // The digits are stored as text, and the number reader must refuse them by type instead of
  // converting them.
  ASSERT_EQ(store.Set(kSettingsKey, kDefaultUpdateRateName, RegValue::Text(u"1000")), S_OK);
  std::uint32_t v = 1234;
  EXPECT_EQ(ReadDWORDSetting(store, u"Missing", &v), S_FALSE);
  EXPECT_EQ(ReadDWORDSetting(store, kDefaultUpdateRateName, &v), S_FALSE);
  EXPECT_EQ(v, 1234u);
  std::u16string text = u"keep";
  // The reverse mismatch: this name holds a number, so the text reader must refuse it and keep
  // "keep".
  EXPECT_EQ(ReadStringSetting(store, kMinUpdateRateName, 10, &text), S_FALSE);
  EXPECT_EQ(text, u"keep");
  DaServerSettings da;
  // One rate is usable and the other is not. The call still succeeds, with 10 from the store and
  // the default 50 beside it.
  ASSERT_EQ(ReadDaServerSettings(store, &da), S_OK);
  EXPECT_EQ(da.min_update_rate, 10u);
  EXPECT_EQ(da.default_update_rate, 50u);
}

TEST_F(SettingsStore, LoadSetsTheProcessWideNameCaseFlag) {
  RegistryStore store = Store();
  EngineSettings s;
  ASSERT_EQ(store.Set(kSettingsKey, u"NamesCaseSensitive", RegValue::Dword(1)), S_OK);
  ASSERT_EQ(LoadEngineSettings(store, &s), S_OK);
  EXPECT_TRUE(NamesCaseSensitive());
  // Removing the value after a load that turned the flag on shows that a later load also turns it
  // off. It also leaves the flag off for tests that run afterwards in the same process.
  ASSERT_EQ(store.DeleteValue(kSettingsKey, u"NamesCaseSensitive"), S_OK);
  // A new record is needed here: s still holds the 1 read earlier, and an absent value would leave
  // it there and keep the flag on.
  EngineSettings fresh;
  ASSERT_EQ(LoadEngineSettings(store, &fresh), S_OK);
  EXPECT_FALSE(NamesCaseSensitive());
}

// An empty expected path stands for the default, which depends on where the test binary lies and
// so is computed in the test.
struct FileNameCase {
  const char* label;
  std::string key;  // where "FileName" is stored
  RegValue stored;
  std::string expected;  // empty: the default path
};

class ConfigurationFileName : public SettingsStore,
                              public ::testing::WithParamInterface<FileNameCase> {};

// Every case expects S_OK, even those with an unusable value: falling back to the default path is
// a normal result, told apart only by the source.
TEST_P(ConfigurationFileName, ComesFromTheConfigurationSubkey) {
  const FileNameCase& c = GetParam();
  RegistryStore store = Store();
  ASSERT_EQ(store.Set(c.key, kFileNameName, c.stored), S_OK);
  std::string path;
  SettingSource source;
  ASSERT_EQ(GetConfigurationFileName(store, &path, &source), S_OK);
  if (c.expected.empty()) {
    EXPECT_EQ(path, DefaultConfigurationFileName(ExecutablePath()));
    EXPECT_EQ(source, SettingSource::kDefault);
  } else {
    EXPECT_EQ(path, c.expected);
    EXPECT_EQ(source, SettingSource::kStore);
  }
}

const std::string kConfig(kConfigurationKey);

// The limit of 260 includes the NUL, so 259 characters fit and 260 give the default path. In
// Latin1BytesKept the single unit 0xDCE9 comes back as the one byte 0xE9. The last case stores a
// usable name under the settings key, where it must be ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationFileName,
    ::testing::Values(
        FileNameCase{"WindowsStylePathKeptAsStored", kConfig,
                     RegValue::Text(u"\\Storage Card\\plant.mdb"), "\\Storage Card\\plant.mdb"},
        FileNameCase{"Utf8Path", kConfig, RegValue::Text(u"/srv/caf\u00e9/plant.mdb"),
                     "/srv/caf\u00e9/plant.mdb"},
        // A path stored in Latin-1 reads back as the bytes of the file to open.
        FileNameCase{"Latin1BytesKept", kConfig, RegValue::Text(u"/srv/caf\xDCE9/plant.mdb"),
                     "/srv/caf\xE9/plant.mdb"},
        FileNameCase{"259CharsFit", kConfig, RegValue::Text(std::u16string(259, u'a')),
                     std::string(259, 'a')},
        FileNameCase{"260CharsDoNot", kConfig, RegValue::Text(std::u16string(260, u'a')), ""},
        FileNameCase{"300CharsDoNot", kConfig, RegValue::Text(std::u16string(300, u'a')), ""},
        FileNameCase{"NotText", kConfig, RegValue::Dword(5), ""},
        FileNameCase{"InTheSettingsKeyOnly", std::string(kSettingsKey), RegValue::Text(u"/x.mdb"),
                     ""}),
    [](const ::testing::TestParamInfo<FileNameCase>& param_info) {
      // The label becomes part of the test's name, so it must be unique in its suite and hold only
      // letters, digits and underscores.
      return param_info.param.label;
    });

// Covers a normal directory, the root, where the slash itself is kept, and two inputs without a
// slash, which give the bare file name.
TEST(DefaultConfigurationFileName, IsTheExecutablesDirectoryAndShortName) {
  EXPECT_EQ(DefaultConfigurationFileName("/opt/t35/bin/tolvane35"), "/opt/t35/bin/Tolvane35.mdb");
  EXPECT_EQ(DefaultConfigurationFileName("/tolvane35"), "/Tolvane35.mdb");
  EXPECT_EQ(DefaultConfigurationFileName(""), "Tolvane35.mdb");
  EXPECT_EQ(DefaultConfigurationFileName("tolvane35"), "Tolvane35.mdb");
}

TEST_F(SettingsStore, UnreadableStoreIsReportedNotTakenAsDefaults) {
  const fs::path p = dir_ / "registry.reg";
  std::ofstream(p) << "Windows Registry Editor Version 5.00\n\n[" << kSettingsKey
                   << "]\n\"ScanRate\"=dword:zz\n";
  RegistryStore store(p);
  EngineSettings s;
  RegError err;
  EXPECT_EQ(ReadEngineSettings(store, &s, nullptr, &err), E_FAIL);
  EXPECT_EQ(err.line, 4);
  EXPECT_EQ(s.scan_rate, 50u);
  std::string path;
  // Cleared so that the file name checked below can only come from the second call.
  err = {};
  EXPECT_EQ(GetConfigurationFileName(store, &path, nullptr, &err), E_FAIL);
  EXPECT_EQ(err.file, p.string());
}

}  // namespace
}  // namespace t35
