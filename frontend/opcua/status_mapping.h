// The engine's outcomes as OPC UA StatusCodes: an item's 16-bit OPC quality as a value's status
// (the standard DA to UA table, limit bits included), and an engine result (HResult) of a write
// or of an item as an operation's status.
// Threads: pure functions.
#pragma once

#include <cstdint>

#include "frontend/opcua/ua_types.h"
#include "platform/hresult.h"

namespace t35::ua {

// Quality (low byte; the vendor byte is ignored) -> StatusCode:
//   0xC0 Good, 0xD8 GoodLocalOverride, 0x40 Uncertain, 0x44 UncertainLastUsableValue,
//   0x50 UncertainSensorNotAccurate, 0x54 UncertainEngineeringUnitsExceeded,
//   0x58 UncertainSubNormal, 0x00 Bad, 0x04 BadConfigurationError, 0x08 BadNotConnected,
//   0x0C BadDeviceFailure, 0x10 BadSensorFailure, 0x14 (last known value) BadOutOfService,
//   0x18 BadNoCommunication, 0x1C BadOutOfService, 0x20 BadWaitingForInitialData; any other
//   sub-status the plain Good, Uncertain or Bad of its two top bits (0x80, not a DA quality,
//   counts as Bad). The DA limit bits (low, high, constant) become the UA limit bits with the
//   info type DataValue.
StatusCode QualityToStatus(std::uint16_t quality);

// The result of one item's write:
//   S_OK (and any success)                  Good
//   OPC_E_BADRIGHTS                         BadNotWritable
//   DISP_E_OVERFLOW, OPC_E_RANGE            BadOutOfRange
//   DISP_E_TYPEMISMATCH, OPC_E_BADTYPE      BadTypeMismatch
//   OPC_E_UNKNOWNITEMID, OPC_E_INVALIDITEMID BadNodeIdUnknown
//   anything else                           BadInternalError (the caller logs the HResult)
StatusCode WriteResultToStatus(HResult hr);
// Whether WriteResultToStatus hid the HResult behind BadInternalError, so that the caller logs
// it.
bool IsUnmappedResult(HResult hr);

// The result of one item's read or of adding it to a group: success Good; the item ID errors
// BadNodeIdUnknown; E_ABORT (the engine shut the work down) BadShutdown; DISP_E_TYPEMISMATCH
// and OPC_E_BADTYPE BadTypeMismatch; OPC_E_BADRIGHTS BadNotReadable; anything else
// BadInternalError.
StatusCode ReadResultToStatus(HResult hr);

}  // namespace t35::ua
