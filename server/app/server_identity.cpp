#include "server/app/server_identity.h"

#include "platform/trace.h"
#include "server/engine/engine_settings.h"

namespace t35 {

namespace {

constexpr bool IsSettingsKey(std::string_view key) {
  constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\";
  return key.size() == kRoot.size() + kCompanyName.size() + 1 + kApplicationName.size() &&
         key.substr(0, kRoot.size()) == kRoot &&
         key.substr(kRoot.size(), kCompanyName.size()) == kCompanyName &&
         key[kRoot.size() + kCompanyName.size()] == '\\' &&
         key.substr(kRoot.size() + kCompanyName.size() + 1) == kApplicationName;
}

static_assert(IsSettingsKey(kSettingsKey), "settings key follows company and application name");
static_assert(kConfigurationKey.substr(0, kSettingsKey.size()) == kSettingsKey &&
              kConfigurationKey.substr(kSettingsKey.size()) == "\\Configuration");
// The trace writer (platform) looks for "TraceDirectory" under the same key.
static_assert(kTraceSettingsKey == kSettingsKey);

}  // namespace

HResult ReadMinimumRtuFrameTimeout(const RegistryStore& store, float* seconds, bool* from_store,
                                   RegError* error) {
  std::uint32_t ms = 0;
  const HResult hr = ReadDWORDSetting(store, kMinimumRtuFrameTimeoutName, &ms, error);
  *seconds = FrameTimeoutSeconds(ms);
  if (from_store) *from_store = hr == S_OK;
  return Failed(hr) ? hr : S_OK;
}

}  // namespace t35
