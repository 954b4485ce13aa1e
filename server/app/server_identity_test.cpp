/*
 * Checks the product's names and settings key, then reads the timeout through a temporary registry
 * store. A table of cases covers absent, wrongly typed and stored values, and the conversion is
 * also tested by itself. The last test writes a broken store file to reach the failure return.
 */
#include "server/app/server_identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/registry_fixture.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

using SettingsStore = test_support::TempRegistryTest;

TEST(ServerIdentity, NamesAndKeys) {
  EXPECT_EQ(kCompanyName, "Calvarin");
  EXPECT_EQ(kApplicationName, "Tolvane35 DA and Tolvane35 AE");
  EXPECT_EQ(kShortName, "Tolvane35");
  EXPECT_EQ(kConfigurationKey,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\Configuration");
}

struct TimeoutCase {
  const char* label;
  bool present;
  RegValue stored;
  float seconds;
  bool from_store;
};

class MinimumRtuFrameTimeout : public SettingsStore,
                               public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(MinimumRtuFrameTimeout, IsMillisecondsAsSingleSeconds) {
  const TimeoutCase& c = GetParam();
  RegistryStore store = Store();
  if (c.present) {
    ASSERT_EQ(store.Set(kSettingsKey, kMinimumRtuFrameTimeoutName, c.stored), S_OK);
  }
  float seconds = -1;
  // Both outputs start from values no case expects, the flag from the opposite of its expected
  // value, so a reader that leaves one untouched fails the test.
  bool from_store = !c.from_store;
  ASSERT_EQ(ReadMinimumRtuFrameTimeout(store, &seconds, &from_store), S_OK);
  // Floats near 4294967 lie 0.5 apart, so the tolerance allows one step there.
  EXPECT_NEAR(seconds, c.seconds, 0.5f);
  EXPECT_EQ(from_store, c.from_store);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinimumRtuFrameTimeout,
    ::testing::Values(TimeoutCase{"Absent", false, {}, 0.0f, false},
                      TimeoutCase{"AsText", true, RegValue::Text(u"1500"), 0.0f, false},
                      TimeoutCase{"Ms1500", true, RegValue::Dword(1500), 1.5f, true},
                      TimeoutCase{"Unsigned", true, RegValue::Dword(4294967295u), 4294967.3f,
                                  true}),
    [](const ::testing::TestParamInfo<TimeoutCase>& param_info) { return param_info.param.label; });

TEST(FrameTimeoutSeconds, KeepsSinglePrecision) {
  EXPECT_EQ(FrameTimeoutSeconds(0), 0.0f);
  EXPECT_EQ(FrameTimeoutSeconds(1500), 1.5f);
  EXPECT_EQ(FrameTimeoutSeconds(1), 0.001f);
  EXPECT_FLOAT_EQ(FrameTimeoutSeconds(4294967295u), 4294967.296f);
}

TEST_F(SettingsStore, UnreadableStoreGivesZeroAndTheError) {
  const fs::path p = dir_ / "registry.reg";
  // The third line is neither a key nor a value, so reading stops there and err.line is 3.
  std::ofstream(p) << "Windows Registry Editor Version 5.00\n[A]\nbroken\n";
  float seconds = 1;
  RegError err;
  EXPECT_EQ(ReadMinimumRtuFrameTimeout(RegistryStore(p), &seconds, nullptr, &err), E_FAIL);
  EXPECT_EQ(seconds, 0.0f);
  EXPECT_EQ(err.line, 3);
}

}  // namespace
}  // namespace t35
