// The engine's settings: the record of the 26 values read from the settings key at start, the
// generic readers with their exact acceptance rules, the process-wide name case flag and the
// configuration file path. Reading runs on one thread before the engine starts; the record is
// read-only afterwards and needs no lock. The case flag is atomic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "toolkit/settings_record.h"

namespace t35 {

// count and ms: REG_DWORD, unsigned 32 bits. flag: REG_DWORD, 0 off, anything else on, the raw
// number kept. text: REG_SZ or REG_EXPAND_SZ, never expanded.
enum class SettingKind { kFlag, kCount, kMs, kText };
enum class SettingSource { kDefault, kStore };

// Text buffers in characters, the terminating NUL included: a text of 259 characters fits in
// 260, one of 260 does not and counts as absent.
inline constexpr std::size_t kAlarmMessageFormatCapacity = 1024;
inline constexpr std::size_t kFileNameCapacity = 260;

// One row of the settings table, in reading order.
struct SettingRow {
  std::u16string_view name;
  SettingKind kind;
  std::uint32_t EngineSettings::*number;  // null for the text row
  std::u16string EngineSettings::*text;   // null for number rows
  std::size_t capacity;                   // text rows only
  // The numbers that make sense to store (counts and ms; a flag is 0 or 1). The reader takes any
  // number as stored; tools that write settings refuse the rest.
  std::uint32_t min_value = 0;
  std::uint32_t max_value = 0xFFFFFFFFu;
};
inline constexpr std::size_t kSettingRowCount = 26;
const std::array<SettingRow, kSettingRowCount>& SettingRows();
using SettingSources = std::array<SettingSource, kSettingRowCount>;


inline constexpr std::u16string_view kFileNameName = u"FileName";

// Generic readers of one value of the settings key. Each returns
//   S_OK      the value was read into the out-parameter;
//   S_FALSE   absent or unusable (wrong type or length, too long, not terminated): the
//             out-parameter is untouched;
//   E_FAIL    the store file cannot be read or parsed: `error` names the file and line, the
//             out-parameter is untouched.
// Numbers and flags must be REG_DWORD of exactly 4 bytes. Texts must be REG_SZ or REG_EXPAND_SZ
// of even length ending in a NUL (an empty value is the empty text), at most `capacity`
// characters with the NUL; the text ends at its first NUL.
HResult ReadDWORDSetting(const RegistryStore& store, std::u16string_view name, std::uint32_t* value,
                         RegError* error = nullptr);
HResult ReadFlagSetting(const RegistryStore& store, std::u16string_view name, std::uint32_t* value,
                        RegError* error = nullptr);
HResult ReadStringSetting(const RegistryStore& store, std::u16string_view name,
                          std::size_t capacity, std::u16string* value, RegError* error = nullptr);

// Reads rows 1 to 26 in order over the defaults already in `settings`. `sources` says which rows
// came from the store. E_FAIL (with `error`) when the store file is unreadable: the record then
// keeps its defaults and the caller should not start as if nothing were configured.
HResult ReadEngineSettings(const RegistryStore& store, EngineSettings* settings,
                           SettingSources* sources = nullptr, RegError* error = nullptr);
// ReadEngineSettings, then sets the process-wide name case flag from row 14.
HResult LoadEngineSettings(const RegistryStore& store, EngineSettings* settings,
                           RegError* error = nullptr);
HResult ReadDaServerSettings(const RegistryStore& store, DaServerSettings* settings,
                             RegError* error = nullptr);


// The configuration path (UTF-8, or the bytes of a name stored in another 8-bit encoding, see
// Utf16ToFileBytes): "FileName" of the Configuration subkey when present and
// usable, else DefaultConfigurationFileName(ExecutablePath()). The text is returned as stored:
// a path written with '\' separators keeps them, so the configuration reader looks for the
// extension after the last '\' or '/' before it puts ".txt" in its place.
// S_OK, or E_FAIL with `error` when the store is unreadable (`path` holds the default then).
HResult GetConfigurationFileName(const RegistryStore& store, std::string* path,
                                 SettingSource* source = nullptr, RegError* error = nullptr);
// The directory of `module_path` up to and including its last '/', then "Tolvane35.mdb"; just
// "Tolvane35.mdb" when `module_path` names no directory.
std::string DefaultConfigurationFileName(std::string_view module_path);
// The running executable (/proc/self/exe); empty when it cannot be found.
std::string ExecutablePath();

}  // namespace t35
