/*
 * Checks registration against a temporary registry file, by reading the file back and parsing it
 * rather than asking the store that wrote it. Read flattens the parsed file into a Snapshot, and
 * ExpectedValues supplies the full map it must equal, so a surplus value fails the test just as a
 * missing one does. The tests cover the identifiers' form, registering and unregistering beside
 * foreign entries, the module path, and a file that does not parse.
 */
#include "server/app/server_registration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "platform/reg_file.h"
#include "platform/testing/registry_fixture.h"
#include "platform/text.h"
#include "server/app/server_classes.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

using ServerRegistration = test_support::TempRegistryTest;

// Every key of the store, and every value as "key|name" -> text ("" names the default value).
struct Snapshot {
  // Kept apart from the values because a key without values, such as Programmable, leaves no trace
  // in the map.
  std::set<std::string> keys;
  std::map<std::string, std::string> values;
};

// Accepts text values only: a value of another type fails the expectation below, so a test that
// stores one must delete it before calling this.
Snapshot Read(const fs::path& file) {
  regfile::Document doc;
  regfile::ParseError error;
  EXPECT_TRUE(regfile::Parse(test_support::ReadFile(file), &doc, &error)) << error.message;
  Snapshot s;
  for (const regfile::Key& key : doc.keys) {
    s.keys.insert(key.path);
    for (const regfile::Value& v : key.values) {
      EXPECT_EQ(v.value.type, RegType::kSz) << key.path;
      // The WTF-8 conversion also takes unpaired surrogates, which strict UTF-8 cannot express.
      s.values[key.path + "|" + Utf16ToUtf8(v.name)] = Utf16ToWtf8(*StoredText(v.value));
    }
  }
  return s;
}

constexpr const char* kModule = "/opt/tolvane35/bin/tolvane35";

// The registration written out by hand, so that a wrong name or a missing entry shows.
std::map<std::string, std::string> ExpectedValues(const std::string& module) {
  const std::string r = "HKEY_CLASSES_ROOT\\";
  const std::string da(kDaServerClsid), ae(kAeServerClsid), mgr(kManagerClsid);
  const std::string app(kServerAppId), lib(kTypeLibraryId);
  std::map<std::string, std::string> v = {
      {r + "Calvarin.Tolvane30DA.3|", "Calvarin Tolvane30DA"},
      {r + "Calvarin.Tolvane30DA.3\\CLSID|", da},
      {r + "Calvarin.Tolvane30DA.3\\OPC\\Vendor|", "Calvarin"},
      {r + "Calvarin.Tolvane30DA|", "Calvarin Tolvane30DA"},
      {r + "Calvarin.Tolvane30DA\\CLSID|", da},
      {r + "Calvarin.Tolvane30DA\\CurVer|", "Calvarin.Tolvane30DA.3"},
      {r + "Calvarin.Tolvane30DA\\OPC\\Vendor|", "Calvarin"},
      {r + "Calvarin.Tolvane30AE.1|", "Calvarin Tolvane30AE"},
      {r + "Calvarin.Tolvane30AE.1\\CLSID|", ae},
      {r + "Calvarin.Tolvane30AE|", "Calvarin Tolvane30AE"},
      {r + "Calvarin.Tolvane30AE\\CLSID|", ae},
      {r + "Calvarin.Tolvane30AE\\CurVer|", "Calvarin.Tolvane30AE.1"},
      {r + "Calvarin.Tolvane30.Manager.1|", "Calvarin Tolvane30 OPC Administrator"},
      {r + "Calvarin.Tolvane30.Manager.1\\CLSID|", mgr},
      {r + "Calvarin.Tolvane30.Manager|", "Calvarin Tolvane30 OPC Administrator"},
      {r + "Calvarin.Tolvane30.Manager\\CLSID|", mgr},
      {r + "Calvarin.Tolvane30.Manager\\CurVer|", "Calvarin.Tolvane30.Manager.1"},
      {r + "TypeLib\\" + lib + "\\1.0|", "Tolvane35 1.0 Type Library"},
      {r + "AppID\\" + app + "|", "Calvarin Tolvane30 DA and Tolvane30 AE"},
      {r + "AppID\\" + app + "|RunAs", "Interactive User"},
      {r + "AppID\\Tolvane35.EXE|AppID", app},
  };
  const std::tuple<std::string, const char*, const char*, const char*> classes[] = {
      {da, "Calvarin Tolvane30DA", "Calvarin.Tolvane30DA.3", "Calvarin.Tolvane30DA"},
      {ae, "Calvarin Tolvane30AE", "Calvarin.Tolvane30AE.1", "Calvarin.Tolvane30AE"},
      {mgr, "Calvarin Tolvane30 OPC Administrator", "Calvarin.Tolvane30.Manager.1",
       "Calvarin.Tolvane30.Manager"},
  };
  // Each class adds six values under its CLSID key. Programmable is missing here because it holds
  // no value; the round-trip test looks for it among the keys.
  for (const auto& [clsid, name, prog_id, independent] : classes) {
    const std::string k = r + "CLSID\\" + clsid;
    v[k + "|"] = name;
    v[k + "|AppID"] = app;
    v[k + "\\ProgID|"] = prog_id;
    v[k + "\\VersionIndependentProgID|"] = independent;
    v[k + "\\LocalServer32|"] = module;
    v[k + "\\TypeLib|"] = lib;
  }
  return v;
}

TEST(ServerClasses, IdentifiersAreDistinctGuids) {
  std::set<std::string_view> ids = {kServerAppId, kTypeLibraryId};
  for (const ServerClass& c : kServerClasses) ids.insert(c.clsid);
  // Three class identifiers plus the AppID and the type library's identifier. The set drops
  // duplicates, so two equal ones would give a smaller size.
  EXPECT_EQ(ids.size(), 5u);
  for (std::string_view id : ids) {
    // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces. ASSERT rather than EXPECT,
    // because the positions tested below assume this length.
    ASSERT_EQ(id.size(), 38u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
      const char c = id[i];
      // The opening brace shifts the 8-4-4-4-12 grouping by one: the first group fills 1 to 8, so
      // the hyphens fall at 9, 14, 19 and 24 and the closing brace at 37. Lower-case hex digits
      // are refused too.
      if (i == 0)
        EXPECT_EQ(c, '{');
      else if (i == 37)
        EXPECT_EQ(c, '}');
      else if (i == 9 || i == 14 || i == 19 || i == 24)
        EXPECT_EQ(c, '-') << id;
      else
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << id;
    }
  }
}

// Registers twice, compares the complete contents, then unregisters twice. The foreign class sits
// under the same CLSID parent as the server's classes, so a removal that took the whole parent
// would show.
TEST_F(ServerRegistration, RoundTripLeavesOnlyTheParents) {
  RegistryStore store = Store();
  // Another program's class and the server's own settings must survive both ways.
  const std::string other = "HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}";
  const std::string settings =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE";
  ASSERT_EQ(store.Set(other, u"", RegValue::Text(u"Other")), S_OK);
  ASSERT_EQ(store.Set(settings, u"ScanRate", RegValue::Dword(100)), S_OK);

  ASSERT_EQ(RegisterServer(store, kModule), S_OK);
  const std::string file_once = test_support::ReadFile(store.path());
  ASSERT_EQ(RegisterServer(store, kModule), S_OK);
  EXPECT_EQ(test_support::ReadFile(store.path()), file_once);  // registering again changes nothing

  std::map<std::string, std::string> expected = ExpectedValues(kModule);
  expected[other + "|"] = "Other";
  ASSERT_EQ(store.DeleteValue(settings, u"ScanRate"), S_OK);  // Read takes texts only
  Snapshot after = Read(store.path());
  EXPECT_EQ(after.values, expected);
  for (const ServerClass& c : kServerClasses) {
    const std::string programmable =
        "HKEY_CLASSES_ROOT\\CLSID\\" + std::string(c.clsid) + "\\Programmable";
    EXPECT_TRUE(after.keys.count(programmable)) << programmable;
  }

  ASSERT_EQ(UnregisterServer(store), S_OK);
  after = Read(store.path());
  EXPECT_EQ(after.values, (std::map<std::string, std::string>{{other + "|", "Other"}}));
  // The settings key is still expected although its only value was deleted above, since
  // DeleteValue leaves the key in place. AppID and CLSID remain because registration wrote them as
  // keys of their own.
  EXPECT_EQ(after.keys, (std::set<std::string>{"HKEY_CLASSES_ROOT\\AppID",
                                               "HKEY_CLASSES_ROOT\\CLSID", other, settings}));
  EXPECT_EQ(UnregisterServer(store), S_OK);  // nothing left to remove is no failure
}

// The executable's name here differs from the one in the AppID key, which shows that only
// LocalServer32 follows the path passed in.
TEST_F(ServerRegistration, LocalServerIsTheGivenPathAndTheAppIdKeyKeepsItsName) {
  RegistryStore store = Store();
  const std::string module = "/usr/local/sbin/opc-server.bin";
  ASSERT_EQ(RegisterServer(store, module), S_OK);
  const Snapshot s = Read(store.path());
  for (const ServerClass& c : kServerClasses) {
    EXPECT_EQ(s.values.at("HKEY_CLASSES_ROOT\\CLSID\\" + std::string(c.clsid) + "\\LocalServer32|"),
              module);
  }
  EXPECT_EQ(s.values.at("HKEY_CLASSES_ROOT\\AppID\\Tolvane35.EXE|AppID"), kServerAppId);

  // Neither an empty nor a relative path begins with a slash, so both are refused before anything
  // is written.
  EXPECT_EQ(RegisterServer(store, ""), E_INVALIDARG);
  EXPECT_EQ(RegisterServer(store, "tolvane35"), E_INVALIDARG);
}

TEST_F(ServerRegistration, StoreThatDoesNotParseFailsWithItsLineAndStaysAsItWas) {
  const fs::path p = dir_ / "registry.reg";
  const std::string broken =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\X]\nbad\n";
  std::ofstream(p) << broken;
  RegistryStore store(p);
  RegError error;
  EXPECT_EQ(RegisterServer(store, kModule, &error), E_FAIL);
  EXPECT_EQ(error.line, 4);
  // Cleared so that the line checked next can only come from UnregisterServer, not from the call
  // before.
  error = {};
  EXPECT_EQ(UnregisterServer(store, &error), E_FAIL);
  EXPECT_EQ(error.line, 4);
  EXPECT_EQ(test_support::ReadFile(p), broken);
}

}  // namespace
}  // namespace t35
