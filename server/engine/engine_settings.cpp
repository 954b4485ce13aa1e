/*
 * Turns values of the settings key into an EngineSettings record by walking a table whose rows
 * pair a stored name with a pointer to the member it fills. ReadDword and ReadText do the checking
 * and conversion, and the public readers only add the key or the loop around them. An absent or
 * unusable value is S_FALSE and leaves the caller's default in place, while a failure code stops
 * the reading and is passed up. The configuration path follows the same rules but falls back to a
 * name built from the executable's directory.
 */
#include "server/engine/engine_settings.h"

#include <unistd.h>

#include <optional>

#include "platform/text.h"
#include "server/identity/product_identity.h"

namespace t35 {

namespace {

using S = EngineSettings;
// A row's position is also its index in SettingSources, so the order here and kSettingRowCount
// must change together. The kind must match the member pointer that is not null, because the
// reader follows that pointer unchecked. Rows that omit the last two numbers get the range 0 to
// 0xFFFFFFFF.
constexpr std::array<SettingRow, kSettingRowCount> kRows = {{
    {u"AlwaysForceUpdate", SettingKind::kFlag, &S::always_force_update, nullptr, 0},
    {u"AlwaysUpdateTimestamp", SettingKind::kFlag, &S::always_update_timestamp, nullptr, 0},
    {u"ShowPropertyNodes", SettingKind::kFlag, &S::show_property_nodes, nullptr, 0},
    {u"DefaultAlarmMessageFormat", SettingKind::kText, nullptr, &S::default_alarm_message_format,
     kAlarmMessageFormatCapacity},
    {u"DormantTime", SettingKind::kMs, &S::dormant_time, nullptr, 0},
    {u"DormantCollectionRate", SettingKind::kMs, &S::dormant_collection_rate, nullptr, 0},
    {u"ScannerStopDelay", SettingKind::kMs, &S::scanner_stop_delay, nullptr, 0},
    {u"MaxTags", SettingKind::kCount, &S::max_tags, nullptr, 0, 1, 0x7FFFFFFFu},
    {u"ScanRate", SettingKind::kMs, &S::scan_rate, nullptr, 0},
    {u"BackgroundMinIdle", SettingKind::kMs, &S::background_min_idle, nullptr, 0},
    {u"BackgroundPoll", SettingKind::kFlag, &S::background_poll, nullptr, 0},
    {u"BackgroundPollRate", SettingKind::kMs, &S::background_poll_rate, nullptr, 0},
    {u"BackgroundPollDelay", SettingKind::kMs, &S::background_poll_delay, nullptr, 0},
    {u"NamesCaseSensitive", SettingKind::kFlag, &S::names_case_sensitive, nullptr, 0},
    {u"ConversionStrictness", SettingKind::kCount, &S::conversion_strictness, nullptr, 0},
    {u"ComponentNumThreads", SettingKind::kCount, &S::component_num_threads, nullptr, 0, 1, 256},
    {u"DAComponentNumThreads", SettingKind::kCount, &S::da_component_num_threads, nullptr, 0, 1,
     256},
    {u"AEComponentNumThreads", SettingKind::kCount, &S::ae_component_num_threads, nullptr, 0, 1,
     256},
    {u"ChannelMaxTags", SettingKind::kCount, &S::channel_max_tags, nullptr, 0, 1, 0x7FFFFFFFu},
    {u"SubscriptionUpdateMethod", SettingKind::kCount, &S::subscription_update_method, nullptr, 0},
    {u"DebugWatchEnable", SettingKind::kFlag, &S::debug_watch_enable, nullptr, 0},
    {u"WriteAutoUpdateCache", SettingKind::kFlag, &S::write_auto_update_cache, nullptr, 0},
    {u"TrackingWrites", SettingKind::kCount, &S::tracking_writes, nullptr, 0, 0, 3},
    {u"CreateCounters", SettingKind::kFlag, &S::create_counters, nullptr, 0},
    {u"ShowCounters", SettingKind::kFlag, &S::show_counters, nullptr, 0},
    {u"InitialUpdateDelay", SettingKind::kMs, &S::initial_update_delay, nullptr, 0},
}};

HResult ReadDword(const RegistryStore& store, std::string_view key, std::u16string_view name,
                  std::uint32_t* value, RegError* error) {
  RegValue v;
  const HResult hr = store.Get(key, name, &v, error);
  if (hr != S_OK) return hr;
  // Type and length are both checked before the bytes are touched, so a short value is never
  // indexed past its end. The bytes are little-endian: 64 00 00 00 in hex gives 100. The top byte
  // is widened to unsigned before its shift, since 0x80 << 24 does not fit a signed int.
  if (v.type != RegType::kDword || v.data.size() != 4) return S_FALSE;
  *value = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
           (static_cast<std::uint32_t>(v.data[3]) << 24);
  return S_OK;
}

HResult ReadText(const RegistryStore& store, std::string_view key, std::u16string_view name,
                 std::size_t capacity, std::u16string* value, RegError* error) {
  RegValue v;
  const HResult hr = store.Get(key, name, &v, error);
  if (hr != S_OK) return hr;
  // The decoded text goes into a local first, so a refused value cannot leave the caller's string
  // half changed.
  std::optional<std::u16string> text = StoredText(v, capacity);
  if (!text) return S_FALSE;
  *value = std::move(*text);
  return S_OK;
}

}  // namespace

// Returns the table itself, not a copy, so a row's address minus data() gives its index.
const std::array<SettingRow, kSettingRowCount>& SettingRows() { return kRows; }

HResult ReadDWORDSetting(const RegistryStore& store, std::u16string_view name, std::uint32_t* value,
                         RegError* error) {
  return ReadDword(store, kSettingsKey, name, value, error);
}

HResult ReadFlagSetting(const RegistryStore& store, std::u16string_view name, std::uint32_t* value,
                        RegError* error) {
  return ReadDword(store, kSettingsKey, name, value, error);
}

HResult ReadStringSetting(const RegistryStore& store, std::u16string_view name,
                          std::size_t capacity, std::u16string* value, RegError* error) {
  return ReadText(store, kSettingsKey, name, capacity, value, error);
}

HResult ReadEngineSettings(const RegistryStore& store, EngineSettings* settings,
                           SettingSources* sources, RegError* error) {
  // Every entry starts as kDefault because the loop below marks only the rows it finds in the
  // store.
  if (sources) sources->fill(SettingSource::kDefault);
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const SettingRow& row = kRows[i];
    // A row whose kind no case handles keeps this code and ends the read with an error.
    HResult hr = E_INVALIDARG;
    switch (row.kind) {
      case SettingKind::kText:
        hr = ReadStringSetting(store, row.name, row.capacity, &(settings->*row.text), error);
        break;
      case SettingKind::kFlag:
        hr = ReadFlagSetting(store, row.name, &(settings->*row.number), error);
        break;
      case SettingKind::kCount:
      case SettingKind::kMs:
        hr = ReadDWORDSetting(store, row.name, &(settings->*row.number), error);
        break;
    }
    // S_FALSE is not a failure, so an absent row passes here and the loop goes on. The next line
    // then leaves its source at kDefault.
    if (Failed(hr)) return hr;
    if (sources && hr == S_OK) (*sources)[i] = SettingSource::kStore;
  }
  return S_OK;
}

HResult LoadEngineSettings(const RegistryStore& store, EngineSettings* settings, RegError* error) {
  const HResult hr = ReadEngineSettings(store, settings, nullptr, error);
  if (Failed(hr)) return hr;
  // Reached only after a successful read, so a failed load leaves the process-wide flag as it was.
  // Any nonzero number turns it on.
  SetNamesCaseSensitive(settings->names_case_sensitive != 0);
  return S_OK;
}

// S_FALSE from either read becomes S_OK, so the caller cannot tell a stored rate from a default
// one. If the second read fails, a minimum rate already taken from the store stays in the record.
HResult ReadDaServerSettings(const RegistryStore& store, DaServerSettings* settings,
                             RegError* error) {
  HResult hr = ReadDWORDSetting(store, kMinUpdateRateName, &settings->min_update_rate, error);
  if (Failed(hr)) return hr;
  hr = ReadDWORDSetting(store, kDefaultUpdateRateName, &settings->default_update_rate, error);
  return Failed(hr) ? hr : S_OK;
}


HResult GetConfigurationFileName(const RegistryStore& store, std::string* path,
                                 SettingSource* source, RegError* error) {
  std::u16string text;
  const HResult hr =
      ReadText(store, kConfigurationKey, kFileNameName, kFileNameCapacity, &text, error);
  // Source and path are set on every outcome, failure included, so both are usable even when the
  // result is an error.
  if (source) *source = hr == S_OK ? SettingSource::kStore : SettingSource::kDefault;
  *path = hr == S_OK ? Utf16ToFileBytes(text) : DefaultConfigurationFileName(ExecutablePath());
  return Failed(hr) ? hr : S_OK;
}

std::string DefaultConfigurationFileName(std::string_view module_path) {
  // For "/opt/t35/bin/tolvane35" the last slash is at index 12, so the first 13 characters are
  // kept, slash included. Without a slash the directory part is empty and the result is a relative
  // name.
  const std::size_t slash = module_path.rfind('/');
  std::string path(slash == std::string_view::npos ? std::string_view()
                                                   : module_path.substr(0, slash + 1));
  path += kShortName;
  path += ".mdb";
  return path;
}

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no NUL and cuts a long target without an error, so a result that fills all 4096
  // bytes may be incomplete and is treated as not found.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace t35
