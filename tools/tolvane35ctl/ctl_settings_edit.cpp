// tolvane35ctl settings set NAME VALUE / settings unset NAME: stores or removes one setting that
// the server reads, in the type the server accepts, through the store's locked, atomic write.
// The server reads its settings at start: a change takes effect at its next start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "server/app/server_identity.h"
#include "server/engine/engine_settings.h"
#include "tools/tolvane35ctl/ctl_commands.h"

namespace t35::ctl {

namespace {

// A setting as tolvane35ctl writes it.
struct Settable {
  std::string name;  // as `settings` shows it
  std::string_view key;
  std::u16string value_name;
  SettingKind kind;
  std::size_t capacity = 0;  // texts: characters with the NUL
  std::uint32_t min_value = 0;
  std::uint32_t max_value = 0xFFFFFFFFu;
};

constexpr std::string_view kFileNameDisplayName = "Configuration\\FileName";

// Setting names compare as the registry compares them.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return AsciiUpper(a) == AsciiUpper(b);
}

std::vector<Settable> Settables() {
  std::vector<Settable> all;
  for (const SettingRow& row : SettingRows()) {
    const bool flag = row.kind == SettingKind::kFlag;
    all.push_back(Settable{Utf16ToUtf8(row.name), kSettingsKey, std::u16string(row.name), row.kind,
                           row.capacity, flag ? 0u : row.min_value, flag ? 1u : row.max_value});
  }
  for (std::u16string_view name :
       {kMinUpdateRateName, kDefaultUpdateRateName, kMinimumRtuFrameTimeoutName}) {
    const SettingKind kind =
        name == kMinimumRtuFrameTimeoutName ? SettingKind::kMs : SettingKind::kCount;
    all.push_back(Settable{Utf16ToUtf8(name), kSettingsKey, std::u16string(name), kind});
  }
  all.push_back(Settable{std::string(kFileNameDisplayName), kConfigurationKey,
                         std::u16string(kFileNameName), SettingKind::kText, kFileNameCapacity});
  return all;
}

std::optional<Settable> FindSettable(const std::string& name) {
  for (Settable& s : Settables()) {
    if (EqualsIgnoreAsciiCase(s.name, name)) return s;
  }
  // "FileName" alone names the configuration file too.
  if (EqualsIgnoreAsciiCase(name, Utf16ToUtf8(kFileNameName))) {
    return FindSettable(std::string(kFileNameDisplayName));
  }
  return std::nullopt;
}

int UnknownName(const char* verb, const std::string& name) {
  std::fprintf(stderr, "tolvane35ctl settings %s: unknown setting '%s'; the settings are:\n", verb,
               name.c_str());
  for (const Settable& s : Settables()) std::fprintf(stderr, "  %s\n", s.name.c_str());
  return 2;
}

int StoreFailure(const char* verb, const RegError& err) {
  std::fprintf(stderr, "tolvane35ctl settings %s: registry store not written: %s\n", verb,
               err.ToString().c_str());
  return 1;
}

// Decimal or 0x hexadecimal, all of it, within 32 bits.
bool ParseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return false;
  *value = static_cast<std::uint32_t>(n);
  return true;
}

// A configuration path is stored absolute: the server does not start in the user's directory.
// Windows-style paths ("\Storage Card\plant.mdb") are kept as they are.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

int RunSettingsSet(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tolvane35ctl settings set NAME VALUE\n");
    return 2;
  }
  const std::optional<Settable> setting = FindSettable(args[0]);
  if (!setting) return UnknownName("set", args[0]);
  RegValue value;
  std::string shown = args[1];
  if (setting->kind == SettingKind::kText) {
    if (setting->value_name == kFileNameName) shown = AbsolutePath(shown);
    // Bytes that are not UTF-8 (a file name in another encoding) are kept as they are.
    const std::u16string text = Utf8ToUtf16Escaped(shown);
    if (text.size() + 1 > setting->capacity) {
      std::fprintf(stderr,
                   "tolvane35ctl settings set: %s: %zu characters is too long (at most %zu); the "
                   "server would not read it\n",
                   setting->name.c_str(), text.size(), setting->capacity - 1);
      return 2;
    }
    value = RegValue::Text(text);
    shown = Utf16ToDisplay(text);
  } else {
    std::uint32_t n = 0;
    if (!ParseNumber(args[1], &n)) {
      std::fprintf(stderr,
                   "tolvane35ctl settings set: %s: '%s' is not a number (decimal, or hexadecimal "
                   "after 0x, 0 to 4294967295)\n",
                   setting->name.c_str(), Utf16ToDisplay(Utf8ToUtf16Escaped(args[1])).c_str());
      return 2;
    }
    if (n < setting->min_value || n > setting->max_value) {
      std::fprintf(stderr, "tolvane35ctl settings set: %s: %u is out of range (%u to %u)\n",
                   setting->name.c_str(), n, setting->min_value, setting->max_value);
      return 2;
    }
    value = RegValue::Dword(n);
    shown = std::to_string(n);
  }
  RegistryStore store = RegistryStore::Default();
  RegError err;
  if (Failed(store.Set(setting->key, setting->value_name, value, &err))) {
    return StoreFailure("set", err);
  }
  std::printf("%s = %s (stored in %s; the server uses it from its next start)\n",
              setting->name.c_str(), shown.c_str(), store.path().c_str());
  return 0;
}

int RunSettingsUnset(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tolvane35ctl settings unset NAME\n");
    return 2;
  }
  const std::optional<Settable> setting = FindSettable(args[0]);
  if (!setting) return UnknownName("unset", args[0]);
  RegistryStore store = RegistryStore::Default();
  RegError err;
  const HResult hr = store.DeleteValue(setting->key, setting->value_name, &err);
  if (Failed(hr)) return StoreFailure("unset", err);
  std::printf(hr == S_OK ? "%s removed from %s: the default applies\n"
                         : "%s was not set in %s: the default applies\n",
              setting->name.c_str(), store.path().c_str());
  return 0;
}

}  // namespace t35::ctl
