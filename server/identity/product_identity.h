// Who this server is: company, application and short name, and the registry keys that follow
// from them, written once for every program of the system (server, tolvane35ctl, chooser).
// Constants only, any thread; a header library that every layer may link.
#pragma once

#include <string_view>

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

// Its subkey where `COMn:` port names map to device paths: a text value "COMn" per port.
inline constexpr std::string_view kSerialPortsKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\SerialPorts";
// The text value under the settings key that names the trace directory.
inline constexpr std::u16string_view kTraceDirectoryValue = u"TraceDirectory";
// Its subkey with the OPC UA server's endpoint and limits.
inline constexpr std::string_view kOpcUaKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\OpcUa";

// The server's OPC UA application URI, also the namespace URI of its items.
inline constexpr std::string_view kApplicationUri = "urn:calvarin:tolvane35";
// File and product version of the server.
inline constexpr std::string_view kSoftwareVersion = "3.50.00.00";

namespace identity_check {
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
static_assert(kSerialPortsKey.substr(0, kSettingsKey.size()) == kSettingsKey &&
              kSerialPortsKey.substr(kSettingsKey.size()) == "\\SerialPorts");
static_assert(kOpcUaKey.substr(0, kSettingsKey.size()) == kSettingsKey &&
              kOpcUaKey.substr(kSettingsKey.size()) == "\\OpcUa");
}  // namespace identity_check

}  // namespace t35
