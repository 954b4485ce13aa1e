/*
 * Checks the block planner and the length table against values worked out by hand, with one named
 * test per plan case.
 */
#include "server/snp/block_plan.h"

#include <gtest/gtest.h>

#include <numeric>

namespace t35 {
namespace {

std::set<std::uint16_t> Span(std::uint16_t first, std::uint16_t last) {
  std::set<std::uint16_t> s;
  // The counter is wider than the addresses, so a `last` of 65535 still ends the loop.
  for (std::uint32_t a = first; a <= last; ++a) s.insert(static_cast<std::uint16_t>(a));
  return s;
}

struct PlanCase {
  const char* name;
  std::set<std::uint16_t> addresses;
  BlockLimits limits;
  std::vector<BlockRange> expected;
};

class PlanBlocksTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanBlocksTest, Plans) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(PlanBlocks(c.addresses, c.limits), c.expected);
}

// Expected ranges are first address and count, so {5, 1} is address 5 alone. In
// LengthCountsFromStart, 1 to 100 fills the limit of 100 exactly, so 101 starts a new block
// although the gap limit would allow it. ZeroLengthIsOne puts each address in its own block, and
// the last two cases reach 65535, where 16-bit sums would wrap.
INSTANTIATE_TEST_SUITE_P(
    Walks, PlanBlocksTest,
    testing::Values(
        PlanCase{"Empty", {}, {100, 5}, {}},
        PlanCase{"GapTwoBridges", {1, 2, 5}, {100, 2}, {{1, 5}}},
        PlanCase{"GapOneSplits", {1, 2, 5}, {100, 1}, {{1, 2}, {5, 1}}},
        PlanCase{"WriteGapZero", {1, 2, 5}, {100, 0}, {{1, 2}, {5, 1}}},
        PlanCase{"LengthCuts", Span(1, 250), {100, 0}, {{1, 100}, {101, 100}, {201, 50}}},
        PlanCase{"LengthCountsFromStart", {1, 100, 101}, {100, 200}, {{1, 100}, {101, 1}}},
        PlanCase{"ZeroLengthIsOne", {7, 8}, {0, 10}, {{7, 1}, {8, 1}}},
        PlanCase{"TopOfAddressSpace", {65534, 65535}, {124, 0}, {{65534, 2}}},
        PlanCase{"HugeGap", {1, 65535}, {0xFFFFFFFF, 0xFFFFFFFF}, {{1, 65535}}}),
    [](const testing::TestParamInfo<PlanCase>& p) { return p.param.name; });

TEST(BlockLimitsTest, ModelTableLowersTheRowValue) {
  // Model code 1 with a row value of 800 bits: %I is held to 512, %M allows 800.
  EXPECT_EQ(MakeBlockLimits(800, 0, 1, kMemI).largest_length, 512u);
  EXPECT_EQ(MakeBlockLimits(800, 0, 1, kMemM).largest_length, 800u);
  // A row value of 0 is raised to 1, while the gap passes through unchanged.
  EXPECT_EQ(MakeBlockLimits(0, 3, 5, kMemR).largest_length, 1u);
  EXPECT_EQ(MakeBlockLimits(0, 3, 5, kMemR).largest_gap, 3u);
}

TEST(BlockLimitsTest, TableRows) {
  struct Row {
    std::uint32_t model;
    int memory;
    std::uint32_t length;
  };
  for (const Row& r :
       {Row{0, kMemAI, 64}, Row{9, kMemAQ, 32}, Row{2, kMemAI, 124}, Row{11, kMemAQ, 64},
        Row{4, kMemSA, 128}, Row{12, kMemI, 512}, Row{5, kMemI, 1024}, Row{15, kMemQ, 1024},
        Row{7, kMemT, 256}, Row{3, kMemS, 32}, Row{13, kMemR, 124},
        // Unknown models get the smallest limits.
        Row{16, kMemAQ, 32}, Row{0xFFFFFFFF, kMemI, 512}}) {
    EXPECT_EQ(LargestBlockLengthForModel(r.model, r.memory), r.length)
        << "model " << r.model << " memory " << r.memory;
  }
  // 12 is the first value past the memory types and gives 0.
  EXPECT_EQ(LargestBlockLengthForModel(0, 12), 0u);
}

}  // namespace
}  // namespace t35
