// tolvane35ctl settings: every setting the server reads at start, with its value and whether it
// came from the registry store or is the default.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "server/app/server_identity.h"
#include "server/engine/engine_settings.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {

namespace {

// One output row. RunSettings builds it by position, so the order of the members matters;
// `unusable` is left out there and set in a later pass, once the sources are known.
struct Line {
  std::string name;
  std::string value;  // as JSON would print it: a number, or the UTF-8 text
  bool is_text;
  SettingSource source;
  bool unusable = false;  // present in the store but not of the kind the server accepts
};

const char* SourceName(SettingSource s) { return s == SettingSource::kStore ? "store" : "default"; }

// std::to_chars gives the shortest text that reads back as the same float and ignores the locale,
// so 0.5f becomes "0.5" with a point everywhere and can stand unquoted in the JSON. It writes no
// terminating NUL, hence the string is built from the range up to r.ptr.
std::string FloatText(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

// A default in force although the store holds the value: its type, length or size is refused.
bool PresentButUnusable(const RegistryStore& store, std::string_view key, std::string_view name) {
  RegValue v;
  // Only S_OK counts as present; any other code, success or failure, reads as absent. The answer
  // means something only for a setting whose source is the default, so callers test that first.
  return store.Get(key, Utf8ToUtf16(name), &v) == S_OK;
}

std::string SourceText(const Line& l) {
  return std::string(SourceName(l.source)) + (l.unusable ? " (stored value not usable)" : "");
}

// Returns the exit status, so that RunSettings can leave with it directly. Every read comes before
// the first print, so a failure leaves stdout empty.
int StoreFailure(const RegError& err) {
  std::fprintf(stderr, "tolvane35ctl settings: registry store unreadable: %s\n",
               err.ToString().c_str());
  return 1;
}

// Two passes: the widest name and value are measured first, then passed through the `*` widths,
// which printf takes as int, hence the casts.
void PrintText(const std::string& registry, const std::vector<Line>& lines) {
  std::size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.name.size());
  std::size_t value_width = 0;
  for (const auto& l : lines) value_width = std::max(value_width, l.value.size());
  std::printf("registry store: %s\n", registry.c_str());
  std::printf("%-*s  %-*s  %s\n", static_cast<int>(width), "SETTING", static_cast<int>(value_width),
              "VALUE", "SOURCE");
  for (const auto& l : lines) {
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(width), l.name.c_str(),
                static_cast<int>(value_width), l.value.c_str(), SourceText(l).c_str());
  }
}

// The configuration file is passed apart from `lines` because it gets members of its own beside
// the "settings" array.
void PrintJson(const std::string& registry, const std::vector<Line>& lines,
               const Line& configuration) {
  std::printf("{\"registry\": %s,\n \"settings\": [", JsonString(registry).c_str());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    // Numbers go out bare and text is quoted and escaped. "unusable" is written only when true, so
    // a reader must take its absence as false.
    std::printf("%s\n  {\"name\": %s, \"value\": %s, \"source\": \"%s\"%s}", i ? "," : "",
                JsonString(l.name).c_str(),
                l.is_text ? JsonString(l.value).c_str() : l.value.c_str(), SourceName(l.source),
                l.unusable ? ", \"unusable\": true" : "");
  }
  std::printf("],\n \"configurationFile\": %s,\n \"configurationFileSource\": \"%s\"%s}\n",
              JsonString(configuration.value).c_str(), SourceName(configuration.source),
              configuration.unusable ? ",\n \"configurationFileUnusable\": true" : "");
}

}  // namespace

int RunSettings(const Args& args) {
  // The subcommand is recognised only as the first argument and receives the arguments after it;
  // "--json set" ends in the usage message.
  if (!args.empty() && args[0] == "set") return RunSettingsSet(Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "unset") {
    return RunSettingsUnset(Args(args.begin() + 1, args.end()));
  }
  bool json = false;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      std::fprintf(stderr,
                   "usage: tolvane35ctl settings [--json]\n"
                   "       tolvane35ctl settings set NAME VALUE\n"
                   "       tolvane35ctl settings unset NAME\n");
      return 2;
    }
  }
  const RegistryStore store = RegistryStore::Default();
  RegError err;

  EngineSettings settings;
  SettingSources sources;
  if (Failed(ReadEngineSettings(store, &settings, &sources, &err))) return StoreFailure(err);
  std::vector<Line> lines;
  for (std::size_t i = 0; i < kSettingRowCount; ++i) {
    const SettingRow& row = SettingRows()[i];
    const bool text = row.kind == SettingKind::kText;
    // `text` and `number` in the row are pointers to members of EngineSettings, and only the one
    // matching the row's kind is followed. sources[i] belongs to SettingRows()[i], so both must
    // keep the same order.
    lines.push_back(
        Line{Utf16ToUtf8(row.name),
             text ? Utf16ToDisplay(settings.*row.text) : std::to_string(settings.*row.number), text,
             sources[i]});
  }
  DaServerSettings da;
  // Each pointer leads into `da`, so the read fills the field that is printed next. S_OK means the
  // store supplied the value; another success code means the default stands.
  for (auto [name, value] : {std::pair{kMinUpdateRateName, &da.min_update_rate},
                             std::pair{kDefaultUpdateRateName, &da.default_update_rate}}) {
    const HResult hr = ReadDWORDSetting(store, name, value, &err);
    if (Failed(hr)) return StoreFailure(err);
    lines.push_back(Line{Utf16ToUtf8(name), std::to_string(*value), false,
                         hr == S_OK ? SettingSource::kStore : SettingSource::kDefault});
  }
  float seconds = 0;
  bool from_store = false;
  if (Failed(ReadMinimumRtuFrameTimeout(store, &seconds, &from_store, &err))) {
    return StoreFailure(err);
  }
  lines.push_back(Line{Utf16ToUtf8(kMinimumRtuFrameTimeoutName), FloatText(seconds), false,
                       from_store ? SettingSource::kStore : SettingSource::kDefault});

  // The default path is the server executable's directory; tolvane35ctl is installed beside it.
  Line configuration{"Configuration\\FileName", {}, true, SettingSource::kDefault};
  std::string configuration_path;
  if (Failed(GetConfigurationFileName(store, &configuration_path, &configuration.source, &err))) {
    return StoreFailure(err);
  }
  // Bytes of a path in another encoding are shown escaped, as every text of the store.
  configuration.value = Utf16ToDisplay(Utf8ToUtf16Escaped(configuration_path));
  // Runs before the configuration line joins `lines`, since this lookup uses kSettingsKey while
  // the file name lives under kConfigurationKey.
  for (auto& l : lines) {
    l.unusable =
        l.source == SettingSource::kDefault && PresentButUnusable(store, kSettingsKey, l.name);
  }
  configuration.unusable = configuration.source == SettingSource::kDefault &&
                           PresentButUnusable(store, kConfigurationKey, Utf16ToUtf8(kFileNameName));
  if (json) {
    PrintJson(store.path().string(), lines, configuration);
  } else {
    lines.push_back(configuration);
    PrintText(store.path().string(), lines);
  }
  // An unusable stored value is only reported; the exit status stays 0.
  return 0;
}

}  // namespace t35::ctl
