/*
 * Supplies the two rows of model values for a device, either looked up by model code in constant
 * tables or copied from a DeviceParameters set. Both ways fill the same structure, so its user
 * need not know the source.
 */
#include "server/config/plc_models.h"

#include <algorithm>

namespace t35 {
namespace {

using FirstRow = std::array<std::int32_t, 14>;
using SecondRow = std::array<std::int32_t, 22>;

// Search order matters: the rows are not sorted by code, and code 8 comes last.
constexpr FirstRow kFirstRows[] = {
    {1, 800, 800, 100, 100, 0, 0, 1, 1, 800, 100, 0, 0, 0},
    {2, 800, 800, 100, 100, 0, 0, 1, 1, 800, 100, 0, 0, 0},
    {3, 512, 512, 254, 254, 1, 1, 0, 0, 800, 60, 0, 0, 0},
    {4, 2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1, 0, 0},
    {5, 2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1, 32, 0},
    {7, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0, 0},
    {6, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0, 0},
    {9, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0, 0},
    {10, 2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0, 0},
    {11, 99, 99, 32, 32, 0, 0, 0, 0, 99, 32, 0, 0, 100},
    {8, 64, 64, 32, 4, 0, 0, 0, 0, 64, 32, 0, 0, 0},
};

// Sets values 1 to 19 and leaves 20 and 21 at zero, unlike the row of code 6, which sets both.
constexpr SecondRow AllFlags(std::int32_t code) {
  SecondRow row{};
  row[0] = code;
  for (std::size_t i = 1; i <= 19; ++i) row[i] = 1;
  return row;
}

// Codes 9, 10 and 11 have a first row but none here, so they take the last row, with every flag
// zero.
constexpr SecondRow kSecondRows[] = {
    AllFlags(1),
    AllFlags(2),
    AllFlags(3),
    AllFlags(4),
    AllFlags(5),
    {6, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {7, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

template <typename Row, std::size_t N>
const Row& FindRow(const Row (&rows)[N], std::int32_t code) {
  const auto it = std::find_if(std::begin(rows), std::end(rows),
                               [code](const Row& row) { return row[0] == code; });
  // The last row doubles as the default, so a new model must go before it. Code 12, for example,
  // gets 64, 64, 32, 4 from the first table and no flags from the second.
  return it != std::end(rows) ? *it : rows[N - 1];
}

}  // namespace

PlcModelRows ModelRowsForCode(std::int32_t model_code) {
  PlcModelRows rows;
  rows.first = FindRow(kFirstRows, model_code);
  rows.second = FindRow(kSecondRows, model_code);
  return rows;
}

PlcModelRows ModelRowsOfParameters(const DeviceParametersRow& parameters) {
  PlcModelRows rows;
  rows.first = parameters.first_row;
  rows.second = parameters.second_row;
  rows.word_swap = parameters.word_swap;
  rows.bit_reversal = parameters.bit_reversal;
  return rows;
}

}  // namespace t35
