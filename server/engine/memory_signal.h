// The memory signal: the simulation signal a simulated data item gets when it names no signal
// (signal ID 0). One per item, kept by that item; it gives back exactly what was last written
// to it, so a configuration can be exercised without a PLC.
// Threads: any thread; one lock per signal guards the stored value.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "toolkit/item_sources.h"

namespace t35 {

class MemorySignal final : public SimulationSignal {
 public:
  // Starts with no value (VT_EMPTY), quality 0 (bad) and the creation time `created`.
  explicit MemorySignal(FileTime created);

  // Property 0: S_OK with the stored value, quality and timestamp exactly as stored.
  // Any other property: OPC_E_PROPERTY_NOT_SERVED, `out` untouched.
  HResult Read(std::uint32_t property, FileTime now, DataValue* out) override;
  // Property 0: S_OK after storing a copy of the value, quality and timestamp.
  // Any other property: OPC_E_PROPERTY_NOT_SERVED, nothing stored.
  HResult Write(std::uint32_t property, const DataValue& in) override;

 private:
  std::mutex mu_;
  DataValue stored_;  // guarded by mu_
};

}  // namespace t35
