/*
 * Checks the memory model against literal expected values, mostly through tables whose rows hold
 * the arguments, the expected result code and the expected outputs. The row loops assert the
 * result code first and compare outputs only for S_OK. A failed ASSERT ends the whole test at that
 * row, while a failed EXPECT lets the loop go on, and SCOPED_TRACE adds the row's input to the
 * message.
 */
#include "server/snp/memory_model.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

TEST(MemoryModel, Selectors) {
  // Both arrays are indexed by memory type and repeat the selectors as literals, so a row moved or
  // altered in the implementation's table shows up here. The last three entries agree in both,
  // since word memory uses one selector for either access.
  const std::uint8_t byte_sel[] = {0x10, 0x12, 0x14, 0x16, 0x18, 0x1A,
                                   0x1C, 0x1E, 0x38, 0x0A, 0x0C, 0x08};
  const std::uint8_t bit_sel[] = {0x46, 0x48, 0x4A, 0x4C, 0x4E, 0x50,
                                  0x52, 0x54, 0x56, 0x0A, 0x0C, 0x08};
  for (int m = 0; m < kMemoryTypeCount; ++m) {
    std::uint8_t s = 0;
    ASSERT_EQ(SegmentSelector(m, SelectorAccess::kByte, &s), S_OK);
    EXPECT_EQ(s, byte_sel[m]) << m;
    ASSERT_EQ(SegmentSelector(m, SelectorAccess::kBit, &s), S_OK);
    EXPECT_EQ(s, bit_sel[m]) << m;
    EXPECT_EQ(IsBitMemory(m), m <= 8);
  }
  std::uint8_t s = 0;
  // -1 and 12 are the nearest invalid indices on either side of 0..11.
  EXPECT_EQ(SegmentSelector(-1, SelectorAccess::kByte, &s), E_INVALIDARG);
  EXPECT_EQ(SegmentSelector(12, SelectorAccess::kBit, &s), E_INVALIDARG);
  EXPECT_FALSE(IsBitMemory(-1));
  EXPECT_FALSE(IsBitMemory(12));
}

// The last three fields are compared only when hr is S_OK, so refused rows just hold zeros there.
struct WireCase {
  int memory;
  std::uint32_t address, count;
  WireDirection dir;
  HResult hr;
  std::uint8_t selector;
  std::uint16_t offset, length;
};

TEST(MemoryModel, WireRanges) {
  const auto R = WireDirection::kRead;
  const auto W = WireDirection::kWrite;
  // The two %M9 rows show the change of unit: the read starts at byte 8 / 8 = 1, the write at bit
  // 8. The row with count 70000 fails through its length alone, as its offset is 0.
  const WireCase cases[] = {
      {kMemI, 1, 1, R, S_OK, 0x10, 0, 1},   // %I1: byte 0, bit 0
      {kMemI, 10, 1, R, S_OK, 0x10, 1, 1},  // %I10: byte 1
      {kMemM, 9, 16, R, S_OK, 0x16, 1, 2},  // %M9..24: two bytes from byte 1
      {kMemM, 8, 2, R, S_OK, 0x16, 0, 2},   // %M8..9 straddle a byte boundary
      {kMemI, 1, 16, R, S_OK, 0x10, 0, 2},  // %I1..16
      {kMemM, 9, 2, W, S_OK, 0x4C, 8, 2},   // bit write: offset and length in bits
      {kMemR, 1, 2, W, S_OK, 0x08, 0, 2},   // %R1..2 write
      {kMemR, 1, 3, R, S_OK, 0x08, 0, 3},   // %R1..3 read
      {kMemAI, 3, 4, R, S_OK, 0x0A, 2, 4},  // %AI3..6
      {kMemAQ, 65535, 1, W, S_OK, 0x0C, 65534, 1},
      {kMemR, 0, 1, R, E_INVALIDARG, 0, 0, 0},  // addresses are 1-based
      {kMemR, 1, 0, R, E_INVALIDARG, 0, 0, 0},  // nothing to read
      {kMemR, 1, 70000, R, E_INVALIDARG, 0, 0, 0},
      {12, 1, 1, R, E_INVALIDARG, 0, 0, 0},
      {-1, 1, 1, W, E_INVALIDARG, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mem " << c.memory << " @" << c.address << " x" << c.count);
    WireFields f;
    ASSERT_EQ(WireRange(c.memory, c.address, c.count, c.dir, &f), c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_EQ(f.selector, c.selector);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.length, c.length);
  }
  // Starting one bit later can cost a byte: 48 bits take (0 + 48 + 7) / 8 = 6 bytes from address
  // 1, but (1 + 48 + 7) / 8 = 7 from address 2.
  EXPECT_EQ(BitDataBytes(10, 1), 1u);
  EXPECT_EQ(BitDataBytes(8, 2), 2u);
  EXPECT_EQ(BitDataBytes(1, 48), 6u);
  EXPECT_EQ(BitDataBytes(2, 48), 7u);
}

struct CountCase {
  int type;
  std::uint16_t length;
  bool array;
  std::int32_t elements;
  int memory;
  HResult hr;
  std::uint32_t count;
};

TEST(MemoryModel, RegisterCounts) {
  // The string rows pin the rounding: lengths 3 and 4 take 2 registers, 5 takes 3, and 0 still
  // takes 1.
  const CountCase cases[] = {
      {kTypeString, 3, false, 0, kMemR, S_OK, 2},
      {kTypeString, 0, false, 0, kMemR, S_OK, 1},
      {kTypeString, 4, false, 0, kMemR, S_OK, 2},
      {kTypeString, 5, false, 0, kMemR, S_OK, 3},
      {kTypeReal, 0, true, 10, kMemR, S_OK, 20},
      {kTypeInt, 0, true, 10, kMemAI, S_OK, 10},
      {kTypeDint, 0, false, 0, kMemAQ, S_OK, 2},
      {kTypeUdint, 0, false, 7, kMemR, S_OK, 2},  // element count ignored without the flag
      {kTypeUint, 0, false, 0, kMemR, S_OK, 1},
      {kTypeBool, 0, false, 0, kMemR, S_OK, 1},
      {kTypeBool, 0, false, 0, kMemM, S_OK, 1},
      {kTypeBool, 0, true, 12, kMemI, S_OK, 12},        // bits on bit memory
      {kTypeInt, 0, false, 0, kMemM, E_INVALIDARG, 0},  // only BOOL on bit memory
      {2, 0, false, 0, kMemR, E_INVALIDARG, 0},         // unknown code
      {kTypeInt, 0, false, 0, 12, E_INVALIDARG, 0},     // unknown memory
      {kTypeInt, 0, true, 0, kMemR, E_INVALIDARG, 0},   // an empty array addresses nothing
      {kTypeInt, 0, true, -3, kMemR, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " mem " << c.memory);
    std::uint32_t count = 0;
    ASSERT_EQ(RegisterCount(c.type, c.length, c.array, c.elements, c.memory, &count), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(MemoryModel, Names) {
  struct Case {
    const char* text;
    HResult hr;
    int memory;
    std::uint16_t address;
  };
  // AQ65535 is the highest address and also lacks the %, while %R65536 is one too many. %S2 and
  // %SA2 show that a name which begins another is kept apart from it.
  const Case cases[] = {
      {"%R1", S_OK, kMemR, 1},         {"%m17", S_OK, kMemM, 17},
      {"%AI3", S_OK, kMemAI, 3},       {"AQ65535", S_OK, kMemAQ, 65535},
      {"%SA2", S_OK, kMemSA, 2},       {"%S2", S_OK, kMemS, 2},
      {"%G9", S_OK, kMemG, 9},         {"%R0", E_INVALIDARG, 0, 0},
      {"%R65536", E_INVALIDARG, 0, 0}, {"%X1", E_INVALIDARG, 0, 0},
      {"%R", E_INVALIDARG, 0, 0},      {"%R1a", E_INVALIDARG, 0, 0},
      {"", E_INVALIDARG, 0, 0},        {"%R-1", E_INVALIDARG, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int m = -1;
    std::uint16_t a = 0;
    ASSERT_EQ(ParseAddress(c.text, &m, &a), c.hr);
    if (c.hr != S_OK) continue;
    EXPECT_EQ(m, c.memory);
    EXPECT_EQ(a, c.address);
  }
  // Round trip over the whole table: each name followed by 5 must parse back to its own index. The
  // std::string is there because a string_view cannot be joined to a literal with +.
  for (int m = 0; m < kMemoryTypeCount; ++m) {
    int parsed = -1;
    std::uint16_t a = 0;
    ASSERT_EQ(ParseAddress(std::string(MemoryTypeName(m)) + "5", &parsed, &a), S_OK);
    EXPECT_EQ(parsed, m);
  }
  int t = 0;
  EXPECT_EQ(ParseDataTypeName("udint", &t), S_OK);
  EXPECT_EQ(t, kTypeUdint);
  EXPECT_EQ(DataTypeName(kTypeString), "STRING");
  // WORD matches no row of the data type table, so this covers the search running to its end.
  EXPECT_EQ(ParseDataTypeName("WORD", &t), E_INVALIDARG);
}

}  // namespace
}  // namespace t35
