/*
 * Builds the OPC UA server's settings by laying stored values over built-in defaults, and fills in
 * the identity it announces. ReadOpcUaSettings settles the endpoint first, then walks
 * kOpcUaLimitSettings, writing each limit through its member pointer. An unusable value costs one
 * warning and keeps its default, while a failed store read ends the call with the defaults
 * restored.
 */
#include "server/app/opcua_settings.h"

#include "platform/text.h"
#include "server/identity/product_identity.h"

namespace t35 {
namespace {

constexpr std::size_t kDwordBytes = 4;

std::string Name(std::u16string_view name) { return Utf16ToUtf8(name); }

// Used in warnings only; a type without a name here is shown by its number.
std::string TypeName(RegType type) {
  switch (type) {
    case RegType::kSz:
      return "REG_SZ";
    case RegType::kExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::kBinary:
      return "REG_BINARY";
    case RegType::kDword:
      return "REG_DWORD";
    case RegType::kMultiSz:
      return "REG_MULTI_SZ";
    case RegType::kQword:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(static_cast<std::uint32_t>(type));
  }
}

// The check matters because calling an empty std::function throws.
void Warn(const SettingWarning& warn, std::string line) {
  if (warn) warn(line);
}

}  // namespace

HResult ReadOpcUaSettings(const RegistryStore& store,
                          const std::optional<std::string>& endpoint_override,
                          OpcUaSettings* settings, const SettingWarning& warn, RegError* error) {
  *settings = OpcUaSettings{std::string(kDefaultEndpointUrl), ua::ServerLimits{}};
  const std::string where = std::string(kOpcUaKey) + "\\";
  RegValue value;
  // With an override the stored EndpointUrl is not read at all, so an unusable one gives no
  // warning.
  if (endpoint_override) {
    settings->endpoint_url = *endpoint_override;
  } else {
    const HResult hr = store.Get(kOpcUaKey, kEndpointUrlName, &value, error);
    // Nothing has been changed yet, so `settings` still holds the defaults here.
    if (Failed(hr)) return hr;
    if (hr == S_OK) {
      const std::optional<std::u16string> text = StoredText(value);
      if (text && !text->empty()) {
        settings->endpoint_url = Utf16ToUtf8(*text);
      } else {
        Warn(warn, where + Name(kEndpointUrlName) + " is not a non-empty text (" +
                       TypeName(value.type) + "); " + settings->endpoint_url + " is used");
      }
    }
  }
  for (const OpcUaLimitSetting& s : kOpcUaLimitSettings) {
    const HResult hr = store.Get(kOpcUaKey, s.name, &value, error);
    // Unlike the endpoint failure above, this one can come after an override or some limits were
    // applied, so everything is reset.
    if (Failed(hr)) {
      *settings = OpcUaSettings{std::string(kDefaultEndpointUrl), ua::ServerLimits{}};
      return hr;
    }
    if (hr != S_OK) continue;
    std::uint32_t& field = settings->limits.*s.field;
    // Built before `field` is assigned, while it still holds the default that the text quotes.
    const std::string fallback = "; the default " + std::to_string(field) + " is used";
    // The size is checked along with the type because the four bytes are indexed directly below.
    if (value.type != RegType::kDword || value.data.size() != kDwordBytes) {
      Warn(warn, where + Name(s.name) + " is not a 32-bit number (" + TypeName(value.type) + ", " +
                     std::to_string(value.data.size()) + " bytes)" + fallback);
      continue;
    }
    // The number is stored low byte first: 00 20 00 00 gives 0x20 << 8 = 8192.
    const std::uint32_t n = static_cast<std::uint32_t>(value.data[0]) |
                            static_cast<std::uint32_t>(value.data[1]) << 8 |
                            static_cast<std::uint32_t>(value.data[2]) << 16 |
                            static_cast<std::uint32_t>(value.data[3]) << 24;
    // The minimum itself is accepted: 8192 passes for MaxChunkSize, 8191 does not. A minimum of 0
    // lets every number through.
    if (n < s.minimum) {
      Warn(warn, where + Name(s.name) + " = " + std::to_string(n) + " is below " +
                     std::to_string(s.minimum) + fallback);
      continue;
    }
    field = n;
  }
  return S_OK;
}

ua::ServerIdentity ServerUaIdentity() {
  ua::ServerIdentity id;
  id.application_uri = std::string(kApplicationUri);
  id.product_uri = std::string(kApplicationUri);
  id.application_name = std::string(kApplicationName);
  id.product_name = std::string(kShortName);
  id.manufacturer_name = std::string(kCompanyName);
  id.software_version = std::string(kSoftwareVersion);
  id.build_number = std::string(kSoftwareVersion);
  return id;
}

}  // namespace t35
