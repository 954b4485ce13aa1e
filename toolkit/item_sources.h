// Where an item's value may come from besides its driver, and how it is scaled: the engine's
// interfaces for a value conversion (raw <-> engineering units) and a simulation signal. The
// product supplies the implementations; the engine only calls them.
// Threads: implementations are shared by many tags and called from any engine thread; each
// guards its own state (one lock per conversion and per signal).
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "toolkit/data_value.h"

namespace t35 {

class ValueConversion {
 public:
  virtual ~ValueConversion() = default;
  // The type clients see for a converted item (an 8-byte real).
  virtual VarType value_type() const { return VT_R8; }
  // Raw device value (scalar or array) to engineering units, and back. Failures are the
  // request's result; `out` is then unspecified.
  virtual HResult ToEngineering(const Variant& raw, Variant* out) const = 0;
  virtual HResult ToRaw(const Variant& engineering, Variant* out) const = 0;
  // The engineering range, used by the percent deadband of groups.
  virtual double eu_low() const = 0;
  virtual double eu_high() const = 0;
};

class SimulationSignal {
 public:
  virtual ~SimulationSignal() = default;
  // The value for `property` (0, 2, 3 or 4), at `now`. OPC_E_PROPERTY_NOT_SERVED when the
  // signal does not serve the property: the engine then answers as for a tag that is not
  // simulated.
  virtual HResult Read(std::uint32_t property, FileTime now, DataValue* out) = 0;
  // A client's write, already in the item's device data type.
  virtual HResult Write(std::uint32_t property, const DataValue& in) = 0;
};

}  // namespace t35
