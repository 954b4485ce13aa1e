/*
 * Looks up the longest block a model takes and cuts a sorted address set into ranges under that
 * limit in a single pass; MakeBlockLimits prepares the limits that PlanBlocks applies.
 */
#include "server/snp/block_plan.h"

#include <algorithm>
#include <array>

namespace t35 {

namespace {

using LengthRow = std::array<std::uint16_t, kMemoryTypeCount>;

// Columns: %I %Q %T %M %SA %SB %SC %S %G %AI %AQ %R.
constexpr LengthRow kSmallModels = {512, 512, 256, 1024, 32, 32, 32, 32, 1024, 64, 32, 124};
constexpr LengthRow kMidModels = {512, 512, 256, 1024, 32, 32, 32, 32, 1024, 124, 64, 124};
constexpr LengthRow kLargeModels = {512, 512, 256, 1024, 128, 128, 128, 128, 1024, 124, 124, 124};
constexpr LengthRow kRackModels = {1024, 1024, 256, 1024, 128, 128, 128, 128, 1024, 124, 124, 124};

// Indexed by model code; codes 8 to 15 repeat the rows of 0 to 7.
constexpr std::array<const LengthRow*, 16> kRowOfModel = {
    &kSmallModels, &kSmallModels, &kMidModels,   &kMidModels,   &kLargeModels, &kRackModels,
    &kRackModels,  &kRackModels,  &kSmallModels, &kSmallModels, &kMidModels,   &kMidModels,
    &kLargeModels, &kRackModels,  &kRackModels,  &kRackModels};

}  // namespace

std::uint32_t LargestBlockLengthForModel(std::uint32_t model_code, int memory_type) {
  if (!IsValidMemoryType(memory_type)) return 0;
  const LengthRow& row = model_code < kRowOfModel.size() ? *kRowOfModel[model_code] : kSmallModels;
  return row[static_cast<std::size_t>(memory_type)];
}

BlockLimits MakeBlockLimits(std::uint32_t model_row_length, std::uint32_t largest_gap,
                            std::uint32_t model_code, int memory_type) {
  const std::uint32_t table = LargestBlockLengthForModel(model_code, memory_type);
  // The floor of 1 covers a row value of 0 and an invalid memory type, whose table value is 0.
  return {std::max<std::uint32_t>(1, std::min(model_row_length, table)), largest_gap};
}

std::vector<BlockRange> PlanBlocks(const std::set<std::uint16_t>& addresses, BlockLimits limits) {
  std::vector<BlockRange> blocks;
  if (addresses.empty()) return blocks;
  const std::uint32_t largest = std::max<std::uint32_t>(1, limits.largest_length);
  auto it = addresses.begin();
  // Kept in 32 bits, so the exclusive end after address 65535 is 65536 and does not wrap to 0.
  std::uint32_t start = *it;
  std::uint32_t end = start + 1;  // exclusive
  for (++it; it != addresses.end(); ++it) {
    const std::uint32_t a = *it;
    // `a - end` counts the unrequested addresses in between. For {1, 2, 5}, end is 3 at address 5,
    // so the gap is 2: a limit of 2 bridges it, 1 cuts.
    if (a - start >= largest || a - end > limits.largest_gap) {
      blocks.push_back({static_cast<std::uint16_t>(start), end - start});
      start = a;
    }
    end = a + 1;
  }
  // The last block is still open when the walk ends.
  blocks.push_back({static_cast<std::uint16_t>(start), end - start});
  return blocks;
}

}  // namespace t35
