// Block planning: merges the requested addresses of one device and memory type into as few
// SNP requests as the PLC model and the gap setting allow. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "server/snp/memory_model.h"

namespace t35 {

// Largest block length (bits or registers) that a PLC of `model_code` accepts for
// `memory_type` (0..11). Model codes above 15 have no row of their own; they get the row of
// the smallest models, whose limits every PLC accepts. 0 for an invalid memory type.
std::uint32_t LargestBlockLengthForModel(std::uint32_t model_code, int memory_type);

struct BlockLimits {
  std::uint32_t largest_length = 1;  // addresses per block; 0 counts as 1
  std::uint32_t largest_gap = 0;     // unrequested addresses allowed between two requested ones
};

// The length limit of a block: the model-row value lowered to the model's table value.
BlockLimits MakeBlockLimits(std::uint32_t model_row_length, std::uint32_t largest_gap,
                            std::uint32_t model_code, int memory_type);

struct BlockRange {
  std::uint16_t first = 0;  // 1-based reference address
  std::uint32_t count = 0;  // addresses covered

  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

// Walks `addresses` in ascending order and cuts blocks of at most `limits.largest_length`
// addresses, never bridging more than `limits.largest_gap` unrequested addresses.
std::vector<BlockRange> PlanBlocks(const std::set<std::uint16_t>& addresses, BlockLimits limits);

}  // namespace t35
