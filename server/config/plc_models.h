// The fixed PLC model rows that a device takes by its model code, and the rows of a
// DeviceParameters set that replace them. Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "server/config/table_rows.h"

namespace t35 {

// First row: 14 values, value 0 the model code; the driver reads the block limits from values
// 1, 3, 9 and 10. Second row: 22 values, the code, twenty flags and a last value.
struct PlcModelRows {
  std::array<std::int32_t, 14> first{};
  std::array<std::int32_t, 22> second{};
  bool word_swap = false;
  bool bit_reversal = false;
};

// The rows of `model_code`: each table is searched in its order and the first match taken; a
// code that matches nothing gets the last row of each table (those of code 8). Both flags false.
PlcModelRows ModelRowsForCode(std::int32_t model_code);

// The rows and flags of a DeviceParameters set.
PlcModelRows ModelRowsOfParameters(const DeviceParametersRow& parameters);

}  // namespace t35
