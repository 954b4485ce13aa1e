// The look-ups by ID that applying address-space rows needs from the engine tables loaded
// before them (device parameters, simulation signals, conversions), and the memory signal a
// data item gets when it names no signal. The Data Access component implements it; the loader
// only calls it, so the configuration needs nothing of the engine's classes.
// Threads: called on the loading thread, after the engine tables are loaded and while they do
// not change.
#pragma once

#include <cstdint>
#include <memory>

#include "server/config/plc_models.h"
#include "toolkit/item_sources.h"

namespace t35 {

class EngineTables {
 public:
  virtual ~EngineTables() = default;

  // The model rows and flags of the DeviceParameters set `id`; null when no row has that ID
  // (the device then keeps the rows of its model code).
  virtual std::shared_ptr<const PlcModelRows> DeviceParameters(std::int32_t id) const = 0;
  // The SimulationSignals row `id`'s signal; null when none is loaded (the tag then has no
  // signal). Signals are not built from their rows yet: null for every ID.
  virtual std::shared_ptr<SimulationSignal> Signal(std::int32_t id) const = 0;
  // The Conversions row `id`'s conversion; null when none is loaded (the item delivers raw
  // values).
  virtual std::shared_ptr<ValueConversion> Conversion(std::int32_t id) const = 0;
  // A new memory signal for one data item whose signal ID is 0: it returns what was last
  // written to it. Never null.
  virtual std::shared_ptr<SimulationSignal> NewMemorySignal() const = 0;
};

}  // namespace t35
