/*
 * Runs ReadOpcUaSettings against a temporary registry store and compares endpoint, limits and the
 * exact warning lines. ReadFrom gathers one call's result, settings and warnings into a Read, and
 * Limits flattens the limits in table order so that whole sets compare at once. The tests cover
 * absent, valid and unusable values, the override's precedence and a store that does not parse.
 * The announced identity is checked separately, without a store.
 */
#include "server/app/opcua_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/testing/registry_fixture.h"
#include "server/identity/product_identity.h"

namespace t35 {
namespace {

using OpcUaSettingsTest = test_support::TempRegistryTest;

struct Read {
  HResult hr = E_FAIL;
  OpcUaSettings settings;
  std::vector<std::string> warnings;
};

// The callback holds a reference to the local `r`, which is sound because the warnings are raised
// during the call.
Read ReadFrom(const RegistryStore& store, std::optional<std::string> endpoint = std::nullopt) {
  Read r;
  r.hr = ReadOpcUaSettings(store, endpoint, &r.settings,
                           [&r](const std::string& line) { r.warnings.push_back(line); });
  return r;
}

// Follows kOpcUaLimitSettings, so a limit missing from that table is not compared.
std::vector<std::uint32_t> Limits(const ua::ServerLimits& limits) {
  std::vector<std::uint32_t> v;
  for (const OpcUaLimitSetting& s : kOpcUaLimitSettings) v.push_back(limits.*s.field);
  return v;
}

TEST_F(OpcUaSettingsTest, AbsentValuesGiveTheDefaults) {
  const Read r = ReadFrom(Store());
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.settings.endpoint_url, "opc.tcp://127.0.0.1:4840");
  EXPECT_EQ(Limits(r.settings.limits), Limits(ua::ServerLimits{}));
  EXPECT_TRUE(r.warnings.empty());
}

// The twelve limits get 70000 to 70011. As no two are equal, a table row pointing at another row's
// field would show up as a wrong number.
TEST_F(OpcUaSettingsTest, EveryStoredLimitReachesItsOwnField) {
  RegistryStore store = Store();
  const ua::ServerLimits defaults;
  std::vector<std::uint32_t> stored;
  std::uint32_t n = 70000;  // above every minimum, and distinct per value
  for (const OpcUaLimitSetting& s : kOpcUaLimitSettings) {
    ASSERT_EQ(store.Set(kOpcUaKey, s.name, RegValue::Dword(n)), S_OK);
    stored.push_back(n++);
  }
  const Read r = ReadFrom(store);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(Limits(r.settings.limits), stored);
  EXPECT_TRUE(r.warnings.empty());
  // The ones the table does not hold keep their defaults.
  EXPECT_EQ(r.settings.limits.min_token_lifetime_ms, defaults.min_token_lifetime_ms);
  EXPECT_EQ(r.settings.limits.max_session_timeout_ms, defaults.max_session_timeout_ms);
  // The names are spelled as documented.
  EXPECT_EQ(kOpcUaLimitSettings[0].name, u"MaxChannels");
  EXPECT_EQ(kOpcUaLimitSettings[5].name, u"MaxChunkSize");
  EXPECT_EQ(kOpcUaLimitSettings[11].name, u"MaxMonitoredItemsPerCall");
}

// Mixes values that must be refused with two that sit exactly on their minimum and must be taken:
// 0 for MaxChunkCount and 8192 for MaxMessageSize.
TEST_F(OpcUaSettingsTest, UnusableValuesKeepTheDefaultAndAreNamed) {
  RegistryStore store = Store();
  ASSERT_EQ(store.Set(kOpcUaKey, u"MaxChunkSize", RegValue::Dword(4096)), S_OK);
  ASSERT_EQ(store.Set(kOpcUaKey, u"MaxSessions", RegValue::Dword(0)), S_OK);
  ASSERT_EQ(store.Set(kOpcUaKey, u"MaxChannels", RegValue::Text(u"10")), S_OK);
  ASSERT_EQ(store.Set(kOpcUaKey, u"MaxChunkCount", RegValue::Dword(0)), S_OK);  // 0: no limit
  ASSERT_EQ(store.Set(kOpcUaKey, u"MaxMessageSize", RegValue::Dword(8192)), S_OK);
  // The type is right here and only the emptiness makes it unusable, hence REG_SZ in the warning.
  ASSERT_EQ(store.Set(kOpcUaKey, u"EndpointUrl", RegValue::Text(u"")), S_OK);
  const Read r = ReadFrom(store);
  ASSERT_EQ(r.hr, S_OK);
  const ua::ServerLimits defaults;
  EXPECT_EQ(r.settings.limits.max_chunk_size, defaults.max_chunk_size);
  EXPECT_EQ(r.settings.limits.max_sessions, defaults.max_sessions);
  EXPECT_EQ(r.settings.limits.max_channels, defaults.max_channels);
  EXPECT_EQ(r.settings.limits.max_chunk_count, 0u);
  EXPECT_EQ(r.settings.limits.max_message_size, 8192u);
  EXPECT_EQ(r.settings.endpoint_url, "opc.tcp://127.0.0.1:4840");
  const std::string key = std::string(kOpcUaKey) + "\\";
  // Warnings come in reading order, the endpoint and then the table's rows, not in the order the
  // values were set. The 6 bytes of "10" are two UTF-16 units and a terminator, two bytes each.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                key + "EndpointUrl is not a non-empty text (REG_SZ); opc.tcp://127.0.0.1:4840 is "
                      "used",
                key + "MaxChannels is not a 32-bit number (REG_SZ, 6 bytes); the default 64 is "
                      "used",
                key + "MaxSessions = 0 is below 1; the default 64 is used",
                key + "MaxChunkSize = 4096 is below 8192; the default 65536 is used",
            }));
}

TEST_F(OpcUaSettingsTest, EndpointFromTheCommandLineThenTheStore) {
  RegistryStore store = Store();
  ASSERT_EQ(store.Set(kOpcUaKey, u"EndpointUrl", RegValue::Text(u"opc.tcp://0.0.0.0:4841")), S_OK);
  EXPECT_EQ(ReadFrom(store).settings.endpoint_url, "opc.tcp://0.0.0.0:4841");
  // The stored URL is still present, so this shows that the override wins over it.
  EXPECT_EQ(ReadFrom(store, "opc.tcp://localhost:0").settings.endpoint_url,
            "opc.tcp://localhost:0");
}

TEST_F(OpcUaSettingsTest, StoreThatDoesNotParseFails) {
  // The third line is neither a key nor a value, which is the line number expected below.
  std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n[A]\nbroken\n";
  OpcUaSettings settings;
  RegError error;
  // The two rounds reach different failure returns: without an override the endpoint read fails,
  // with one the first limit read does.
  for (const std::optional<std::string>& endpoint :
       {std::optional<std::string>(), std::optional<std::string>("opc.tcp://h:1")}) {
    // A null callback is allowed, since warnings are optional.
    EXPECT_EQ(ReadOpcUaSettings(Store(), endpoint, &settings, nullptr, &error), E_FAIL);
    EXPECT_EQ(error.line, 3);
  }
}

TEST(ServerUaIdentity, NamesTheProduct) {
  const ua::ServerIdentity id = ServerUaIdentity();
  EXPECT_EQ(id.application_uri, "urn:calvarin:tolvane35");
  EXPECT_EQ(id.product_uri, "urn:calvarin:tolvane35");
  EXPECT_EQ(id.application_name, "Tolvane35 DA and Tolvane35 AE");
  EXPECT_EQ(id.product_name, "Tolvane35");
  EXPECT_EQ(id.manufacturer_name, "Calvarin");
  EXPECT_EQ(id.software_version, "3.50.00.00");
}

}  // namespace
}  // namespace t35
