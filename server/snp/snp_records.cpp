/*
 * Supplies the two fixed settings rows for a PLC model code. Each row is looked up separately with
 * its own fallback, so the two can come from different models: codes 9 to 11 have a first row of
 * their own but take the flags of code 8.
 */
#include "server/snp/snp_records.h"

#include <algorithm>

namespace t35 {

namespace {

// First model rows, searched in this order; the last row is also the fallback.
constexpr ModelRow kModelRows[] = {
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

// Entries of `ones` must lie between 1 and 20: value 0 holds the code, value 21 is overwritten by
// `last`, and a larger index would leave the array.
ModelFlags MakeFlags(std::int32_t code, std::initializer_list<std::int32_t> ones,
                     std::int32_t last) {
  ModelFlags flags{};
  flags[0] = code;
  for (std::int32_t i : ones) flags[static_cast<std::size_t>(i)] = 1;
  flags[21] = last;
  return flags;
}

ModelFlags SecondRow(std::int32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:  // nineteen flags set, the twentieth clear
      return MakeFlags(code, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
                       0);
    case 6:
      return MakeFlags(code, {1, 2, 3, 5, 20}, 1);
    case 7:
      return MakeFlags(code, {1, 2, 3, 5}, 0);
    default:
      return MakeFlags(8, {}, 0);
  }
}

}  // namespace

// Both outputs are always written, so neither pointer may be null. Code 42 gets code 8 in value 0
// of both rows; code 10 keeps 10 in its first row, but its flags start with 8.
void FixedModelRows(std::int32_t model_code, ModelRow* row, ModelFlags* flags) {
  const auto* found = std::find_if(std::begin(kModelRows), std::end(kModelRows),
                                   [&](const ModelRow& r) { return r[0] == model_code; });
  *row = found != std::end(kModelRows) ? *found : kModelRows[std::size(kModelRows) - 1];
  const bool listed = model_code >= 1 && model_code <= 8;
  *flags = SecondRow(listed ? model_code : 8);
}

}  // namespace t35
