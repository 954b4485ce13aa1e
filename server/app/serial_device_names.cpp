/*
 * Maps port names to device paths. ComNumber decides whether a name is a COM name at all;
 * ResolveSerialDeviceName then asks the registry store, falling back to a ttyS path only when the
 * value is absent. MakeServerSerialLine plugs that lookup into a termios line and passes failures
 * on as text.
 */
#include "server/app/serial_device_names.h"

#include <cctype>
#include <optional>

#include "platform/text.h"
#include "server/identity/product_identity.h"

namespace t35 {

namespace {

// The n of "COMn" or "COMn:" (n >= 1), or 0 when the name is no such name.
unsigned ComNumber(std::string_view name) {
  if (name.size() < 4) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  name.remove_prefix(3);
  if (name.back() == ':') name.remove_suffix(1);
  // At most three digits, so the largest number is 999 and the sum below cannot overflow.
  if (name.empty() || name.size() > 3) return 0;
  unsigned n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

HResult ResolveSerialDeviceName(std::string_view name, std::string* path, RegError* error) {
  const unsigned n = ComNumber(name);
  // "COM0:" lands here too and is passed through as a path.
  if (n == 0) {
    *path = std::string(name);
    return S_OK;
  }
  // Rebuilt from the number, so "com03:" looks up "COM3".
  const std::string value_name = "COM" + std::to_string(n);
  const RegistryStore store = RegistryStore::Default();
  RegValue value;
  RegError scratch;
  // Gives the code below an error to write to even when the caller passed none.
  RegError& err = error != nullptr ? *error : scratch;
  const HResult hr = store.Get(kSerialPortsKey, Utf8ToUtf16(value_name), &value, &err);
  if (Failed(hr)) return E_FAIL;
  // S_FALSE means no such value. Devices count from 0, so COM3 becomes /dev/ttyS2.
  if (hr == S_FALSE) {
    *path = "/dev/ttyS" + std::to_string(n - 1);
    return S_OK;
  }
  const std::optional<std::u16string> text = StoredText(value);
  if (!text || text->empty()) {
    std::string message = "value ";
    message += value_name;
    message += " under ";
    message += kSerialPortsKey;
    message += " is no device path (a non-empty text is needed)";
    err = RegError{store.path().string(), 0, std::move(message)};
    return E_FAIL;
  }
  *path = Utf16ToFileBytes(*text);
  return S_OK;
}

std::unique_ptr<SerialLine> MakeServerSerialLine() {
  return MakeMappedTermiosSerialLine(
      [](std::string_view name, std::string* path, std::string* detail) {
        RegError error;
        const HResult hr = ResolveSerialDeviceName(name, path, &error);
        // Guessing a device past a store that may map the name elsewhere would open another
        // port: the store's fault is the open's.
        if (Failed(hr)) *detail = error.ToString();
        return hr;
      });
}

}  // namespace t35
