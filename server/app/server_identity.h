// Who this server is to the engine: company, application and short name, the registry keys that
// follow from them, and the server's own setting "MinimumRTUFrameTimeout". Constants and
// stateless functions: any thread. Header constants only are used by lower layers
// (server/engine), which do not link this library.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hresult.h"
#include "platform/registry_store.h"

namespace t35 {

inline constexpr std::string_view kCompanyName = "Calvarin";
inline constexpr std::string_view kApplicationName = "Tolvane35 DA and Tolvane35 AE";
// Names the default configuration file ("Tolvane35.mdb", read as "Tolvane35.txt").
inline constexpr std::string_view kShortName = "Tolvane35";

// HKEY_LOCAL_MACHINE\SOFTWARE\<company>\<application>: the engine's settings and the server's own.
inline constexpr std::string_view kSettingsKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE";
// Its subkey with "FileName" (read by the server) and "RecentFileNames" (the chooser's own).
inline constexpr std::string_view kConfigurationKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\Configuration";

inline constexpr std::u16string_view kMinimumRtuFrameTimeoutName = u"MinimumRTUFrameTimeout";

// Milliseconds as an unsigned number times 0.001, kept in single precision: 1500 gives 1.5 s,
// 4294967295 about 4294967.3 s.
constexpr float FrameTimeoutSeconds(std::uint32_t ms) {
  return static_cast<float>(static_cast<double>(ms) * 0.001);
}

// Reads "MinimumRTUFrameTimeout" from the settings key and converts it: 0 s when the value is
// absent or not a 4-byte REG_DWORD (`from_store` false). Returns S_OK, or E_FAIL with `error`
// filled when the store file cannot be read (`seconds` is 0 then).
HResult ReadMinimumRtuFrameTimeout(const RegistryStore& store, float* seconds,
                                   bool* from_store = nullptr, RegError* error = nullptr);

}  // namespace t35
