#include "server/app/server_identity.h"

#include "platform/serial_port.h"
#include "platform/trace.h"
#include "server/engine/engine_settings.h"

namespace t35 {

namespace {

// The platform's readers of the store look under the same key: the trace writer for
// "TraceDirectory", the serial lines for their "COMn" mapping.
static_assert(kTraceSettingsKey == kSettingsKey);
static_assert(std::string_view(kSerialPortsKey).substr(0, kSettingsKey.size()) == kSettingsKey &&
              std::string_view(kSerialPortsKey).substr(kSettingsKey.size()) == "\\SerialPorts");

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
