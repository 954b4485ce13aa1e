// The server's port names: `COMn:` names map to device paths through the registry store (a text
// value "COMn" under the SerialPorts key, by default /dev/ttyS<n-1>); any other name is a device
// path used as it stands. The lines every program of the server opens take names this way.
// Stateless functions; any thread (each call reads the store, which is thread-safe).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "platform/serial_port.h"

namespace t35 {

// The device path of a port name: "COM3:" (or "COM3") -> the registry value "COM3", or
// "/dev/ttyS2" when the store has no such value; any other name as it stands.
//   S_OK: `path` is set.
//   E_FAIL: the store cannot be read or does not parse, or its "COMn" value is not a non-empty
//     text; `error` (when given) names the file (and line). A `COMn:` name never falls back to
//     the default past a store that may map it elsewhere.
HResult ResolveSerialDeviceName(std::string_view name, std::string* path,
                                RegError* error = nullptr);

// A termios line that maps its name by ResolveSerialDeviceName; a name the store cannot map
// fails the open with EINVAL and the store's file and line in ErrorDetail.
std::unique_ptr<SerialLine> MakeServerSerialLine();

}  // namespace t35
