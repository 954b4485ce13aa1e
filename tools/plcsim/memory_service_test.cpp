/*
 * Checks the memory service in two parts: a table of requests for CheckService, each with the
 * refusal or the size it should give, and a write, a refused write and a read run in sequence on
 * one memory. Sizes keeps the memories small so that the rows can sit exactly on their limits.
 */
#include "tools/plcsim/memory_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/snp/memory_model.h"

namespace t35::plcsim {
namespace {

// Asks SegmentSelector just as CheckService does, with kBit for every write, registers included. A
// failed lookup is recorded as a test failure and gives 0.
std::uint8_t Selector(int type, bool write) {
  std::uint8_t sel = 0;
  EXPECT_EQ(SegmentSelector(type, write ? SelectorAccess::kBit : SelectorAccess::kByte, &sel),
            S_OK);
  return sel;
}

MemorySizes Sizes() {
  MemorySizes s = DefaultMemorySizes();
  s[kMemR] = 10;  // registers
  s[kMemM] = 20;  // bits: 3 bytes for a bit read
  return s;
}

struct CheckCase {
  const char* name;
  Service service;
  std::uint8_t minor;  // 0: fits
  int type;            // when it fits
  std::size_t data_bytes;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckServiceTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckServiceTest, RefusesWithItsMinorOrSizesTheData) {
  const CheckCase& c = GetParam();
  const PlcMemory memory(Sizes());
  int type = -1;
  std::size_t bytes = 0;
  const ServiceAnswer a = CheckService(memory, c.service, &type, &bytes);
  EXPECT_EQ(a.minor, c.minor);
  EXPECT_EQ(a.major, c.minor == 0 ? 0 : kStatusRefused);
  // Type and size are compared only for a request that fits, so the zeros in the refused rows are
  // placeholders.
  if (c.minor == 0) {
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.data_bytes);
  }
}

// Limits are met from both sides: registers 8 + 2 = 10 fit and 9 + 2 = 11 do not; 20 bits are 3
// bytes, so a bit read of 2 + 1 fits and 2 + 2 does not; a bit write of 18 + 3 = 21 is past 20.
// The row with 0x8000 registers needs 65536 bytes and also leaves the memory, but length is tested
// before range, so kMinorBadLength is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckServiceTest,
    testing::Values(
        CheckCase{"register_read", {false, Selector(kMemR, false), 8, 2}, 0, kMemR, 4},
        CheckCase{"register_read_past_the_end",
                  {false, Selector(kMemR, false), 9, 2},
                  kMinorOutOfRange,
                  0,
                  0},
        CheckCase{"bit_read_counts_bytes", {false, Selector(kMemM, false), 2, 1}, 0, kMemM, 1},
        CheckCase{"bit_read_past_the_last_byte",
                  {false, Selector(kMemM, false), 2, 2},
                  kMinorOutOfRange,
                  0,
                  0},
        CheckCase{"bit_write_counts_bits", {true, Selector(kMemM, true), 6, 4}, 0, kMemM, 2},
        CheckCase{
            "bit_write_past_the_end", {true, Selector(kMemM, true), 18, 3}, kMinorOutOfRange, 0, 0},
        CheckCase{"zero_length", {false, Selector(kMemR, false), 0, 0}, kMinorBadLength, 0, 0},
        CheckCase{"more_than_a_frame_holds",
                  {false, Selector(kMemR, false), 0, 0x8000},
                  kMinorBadLength,
                  0,
                  0},
        CheckCase{"bit_read_selector_used_for_a_write",
                  {true, Selector(kMemM, false), 0, 1},
                  kMinorBadSelector,
                  0,
                  0},
        CheckCase{"unknown_selector", {false, 0xEE, 0, 1}, kMinorBadSelector, 0, 0}));

TEST(RunServiceTest, WriteThenReadAndARefusedWriteChangesNothing) {
  PlcMemory memory(Sizes());
  const std::vector<std::uint8_t> data = {0x34, 0x12, 0x78, 0x56};
  const Service write{true, Selector(kMemR, true), 3, 2};
  EXPECT_EQ(RunService(&memory, write, data).major, 0);
  // Offsets count from 0 and GetWord from 1, so offset 3 is register 4. The low byte comes first:
  // 34 12 is 0x1234.
  EXPECT_EQ(memory.GetWord(kMemR, 4), 0x1234);
  EXPECT_EQ(memory.GetWord(kMemR, 5), 0x5678);

  const ServiceAnswer short_data =
      RunService(&memory, {true, Selector(kMemR, true), 0, 2}, std::span(data).first(3));
  EXPECT_EQ(short_data.major, kStatusRefused);
  EXPECT_EQ(short_data.minor, kMinorBadLength);
  // Two registers need 4 bytes and got 3; register 1 is still 0, so the part that was there was
  // not written either.
  EXPECT_EQ(memory.GetWord(kMemR, 1), 0);

  const ServiceAnswer read = RunService(&memory, {false, Selector(kMemR, false), 3, 2}, {});
  EXPECT_EQ(read.major, 0);
  EXPECT_EQ(read.data, data);
}

}  // namespace
}  // namespace t35::plcsim
