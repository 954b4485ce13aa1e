/*
 * Turns the class table kServerClasses and the server's own identifiers into registry entries, and
 * writes or removes them through a RegistryStore. The functions that return entries only build
 * lists in memory, which Write applies in order. Those that return keys name the roots of the
 * subtrees that Remove deletes, so an entry added outside these roots would outlive
 * unregistration. Both directions stop at the first failing store call and return its result, with
 * no rollback of what was done before.
 */
#include "server/app/server_registration.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "server/app/server_classes.h"

namespace t35 {
namespace {

// One registration entry: a value of a key, or (no value name and no text) the key alone.
struct Entry {
  std::string key;
  std::optional<std::u16string> name;  // empty text: the key's default value
  std::u16string text;
};

// Joins the parts under the classes root with backslashes. Empty parts are skipped, so
// Key("CLSID") ends in CLSID without a trailing backslash.
std::string Key(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string key(kClassesRoot);
  for (std::string_view part : {a, b, c}) {
    if (part.empty()) continue;
    key += '\\';
    key += part;
  }
  return key;
}

Entry Default(std::string key, std::string_view text) {
  return Entry{std::move(key), std::u16string(), Utf8ToUtf16(text)};
}

Entry Named(std::string key, std::u16string_view name, std::string_view text) {
  return Entry{std::move(key), std::u16string(name), Utf8ToUtf16(text)};
}

Entry KeyOnly(std::string key) { return Entry{std::move(key), std::nullopt, {}}; }

std::vector<Entry> AppIdEntries() {
  return {
      KeyOnly(Key("AppID")),
      Default(Key("AppID", kServerAppId), kAppIdName),
      Named(Key("AppID", kServerAppId), u"RunAs", kAppIdRunAs),
      Named(Key("AppID", kExecutableAppIdKey), u"AppID", kServerAppId),
  };
}

// The shared AppID parent is left out, because other programs keep their entries under it.
std::vector<std::string> AppIdKeys() {
  return {Key("AppID", kServerAppId), Key("AppID", kExecutableAppIdKey)};
}

void AddProgId(const ServerClass& c, std::string_view prog_id, std::vector<Entry>* out) {
  out->push_back(Default(Key(prog_id), c.name));
  out->push_back(Default(Key(prog_id, "CLSID"), c.clsid));
  if (c.opc_vendor) out->push_back(Default(Key(prog_id, "OPC", "Vendor"), kOpcVendor));
}

std::vector<Entry> ClassEntries(const ServerClass& c, std::string_view module_path) {
  std::vector<Entry> out;
  AddProgId(c, c.prog_id, &out);
  AddProgId(c, c.version_independent_prog_id, &out);
  out.push_back(Default(Key(c.version_independent_prog_id, "CurVer"), c.prog_id));
  const std::string clsid = Key("CLSID", c.clsid);
  out.push_back(KeyOnly(Key("CLSID")));
  out.push_back(Default(clsid, c.name));
  out.push_back(Default(clsid + "\\ProgID", c.prog_id));
  out.push_back(Default(clsid + "\\VersionIndependentProgID", c.version_independent_prog_id));
  out.push_back(KeyOnly(clsid + "\\Programmable"));
  // Built without Default because a path may hold bytes that are not UTF-8, which need the
  // escaping conversion to survive.
  out.push_back(
      Entry{clsid + "\\LocalServer32", std::u16string(), Utf8ToUtf16Escaped(module_path)});
  out.push_back(Default(clsid + "\\TypeLib", kTypeLibraryId));
  out.push_back(Named(clsid, u"AppID", kServerAppId));
  return out;
}

// A dot does not separate keys, so Calvarin.Tolvane30DA and Calvarin.Tolvane30DA.3 are siblings.
// Deleting one leaves the other, hence both are listed.
std::vector<std::string> ClassKeys(const ServerClass& c) {
  return {Key(c.prog_id), Key(c.version_independent_prog_id), Key("CLSID", c.clsid)};
}

std::vector<Entry> TypeLibraryEntries() {
  return {Default(Key("TypeLib", kTypeLibraryId, kTypeLibraryVersion), kTypeLibraryName)};
}

std::vector<std::string> TypeLibraryKeys() { return {Key("TypeLib", kTypeLibraryId)}; }

HResult Write(RegistryStore& store, const std::vector<Entry>& entries, RegError* error) {
  for (const Entry& e : entries) {
    // The test is whether a name is present, not whether it has text: an empty name still goes to
    // Set and writes the default value, and only nullopt creates a bare key.
    const HResult hr = e.name ? store.Set(e.key, *e.name, RegValue::Text(e.text), error)
                              : store.CreateKey(e.key, error);
    if (Failed(hr)) return hr;
  }
  return S_OK;
}

HResult Remove(RegistryStore& store, const std::vector<std::string>& keys, RegError* error) {
  for (const std::string& key : keys) {
    if (HResult hr = store.DeleteKey(key, error); Failed(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HResult RegisterServer(RegistryStore& store, std::string_view module_path, RegError* error) {
  // The empty test must come first, since front() on an empty view is undefined. Checking before
  // the first Write leaves the store untouched when the path is refused.
  if (module_path.empty() || module_path.front() != '/') {
    if (error) *error = RegError{store.path().string(), 0, "the executable's path is not known"};
    return E_INVALIDARG;
  }
  if (HResult hr = Write(store, AppIdEntries(), error); Failed(hr)) return hr;
  for (const ServerClass& c : kServerClasses) {
    if (HResult hr = Write(store, ClassEntries(c, module_path), error); Failed(hr)) return hr;
  }
  if (HResult hr = Write(store, TypeLibraryEntries(), error); Failed(hr)) return hr;
  return Write(store, AppIdEntries(), error);
}

HResult UnregisterServer(RegistryStore& store, RegError* error) {
  for (const ServerClass& c : kServerClasses) {
    if (HResult hr = Remove(store, ClassKeys(c), error); Failed(hr)) return hr;
  }
  if (HResult hr = Remove(store, TypeLibraryKeys(), error); Failed(hr)) return hr;
  if (HResult hr = Remove(store, AppIdKeys(), error); Failed(hr)) return hr;
  return Remove(store, AppIdKeys(), error);
}

}  // namespace t35
