/*
 * Checks the item codec in both directions without a device or request. Two tables drive the
 * register cases, one for decoding and one for encoding, each case pairing a layout with literal
 * registers and a value. Small helpers build the layouts and can be nested, as in a swapped array.
 * Plain tests after the tables cover round trips, bit memory and the inputs the codec refuses.
 */
#include "server/snp/item_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace t35 {
namespace {

// The starting point of the other layout helpers: a scalar in word memory with no swap, no bit
// field and no string length.
ItemLayout Word(int data_type) {
  ItemLayout item;
  item.memory_type = kMemR;
  item.data_type = data_type;
  return item;
}

// Takes the layout by value, so the caller's copy keeps its word order.
ItemLayout Swapped(ItemLayout item) {
  item.word_swap = true;
  return item;
}

// The leading true enables the field; without it DecodeScalar ignores the other two numbers.
ItemLayout WithField(ItemLayout item, std::uint8_t first, std::uint8_t count) {
  item.bit_field = {true, first, count};
  return item;
}

// The length counts characters, two to a register.
ItemLayout Str(std::uint16_t length) {
  ItemLayout item = Word(kTypeString);
  item.string_length = length;
  return item;
}

// For a STRING array the caller still has to set string_length, as the two lambdas in the tables
// do.
ItemLayout Array(int data_type, std::uint32_t elements, std::int32_t lower_bound) {
  ItemLayout item = Word(data_type);
  item.is_array = true;
  item.element_count = elements;
  item.lower_bound = lower_bound;
  return item;
}

// The declared type is passed separately from the elements, so a test also notices an array whose
// element_type is wrong while its elements are right.
Variant ArrayOf(VarType type, std::int32_t lower_bound, std::vector<Variant> elements) {
  SafeArray a;
  a.element_type = type;
  a.lower_bound = lower_bound;
  a.elements = std::move(elements);
  return Variant::Array(std::move(a));
}

// `name` becomes part of the test's name, so it must be unique within its table and made of
// letters and digits, as GoogleTest requires.
struct DecodeCase {
  const char* name;
  ItemLayout item;
  std::vector<std::uint16_t> registers;
  Variant expected;
};

class DecodeRegistersTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRegistersTest, Decodes) {
  const DecodeCase& c = GetParam();
  Variant v;
  ASSERT_EQ(DecodeRegisters(c.item, c.registers, &v), S_OK);
  // Compares the variant type as well as the number, so UI2 where I4 is expected fails; the
  // description shows what came back.
  EXPECT_EQ(v, c.expected) << DescribeVariant(v);
}

// Some cases traced: UdintFieldOfLowWord joins {0x1234, 0x5678} to 0x12345678, keeps the low word
// 0x5678 and takes its low 8 bits, 0x78. BoolFieldClear has every bit set but bit 3, so reading
// the whole register would wrongly give true. StringOddLength has a fourth character, 0x44, that
// must not appear. DintArraySwapPerElement swaps inside each pair, so {0, 1} is 1 and the order of
// the elements stays.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeRegistersTest,
    testing::Values(
        DecodeCase{"BoolNonZero", Word(kTypeBool), {0x0100}, Variant::Bool(true)},
        DecodeCase{"BoolZero", Word(kTypeBool), {0}, Variant::Bool(false)},
        DecodeCase{"BoolField", WithField(Word(kTypeBool), 3, 1), {0x0008}, Variant::Bool(true)},
        DecodeCase{
            "BoolFieldClear", WithField(Word(kTypeBool), 3, 1), {0xFFF7}, Variant::Bool(false)},
        DecodeCase{"IntNegative", Word(kTypeInt), {0x8000}, Variant::I2(-32768)},
        DecodeCase{"Uint", Word(kTypeUint), {0xFFFF}, Variant::UI2(0xFFFF)},
        DecodeCase{"UintField", WithField(Word(kTypeUint), 4, 4), {0x00F0}, Variant::I4(15)},
        DecodeCase{"DintSwapOff", Word(kTypeDint), {2, 1}, Variant::I4(65538)},
        DecodeCase{"DintSwapOn", Swapped(Word(kTypeDint)), {2, 1}, Variant::I4(131073)},
        DecodeCase{"DintNegative", Word(kTypeDint), {0xFFFE, 0xFFFF}, Variant::I4(-2)},
        DecodeCase{
            "UdintIsUnsigned", Word(kTypeUdint), {0xFFFF, 0xFFFF}, Variant::R8(4294967295.0)},
        DecodeCase{"UdintFieldOfLowWord",
                   WithField(Swapped(Word(kTypeUdint)), 0, 8),
                   {0x1234, 0x5678},
                   Variant::I4(0x78)},
        DecodeCase{"RealSwapOff", Word(kTypeReal), {0x0000, 0x3FC0}, Variant::R4(1.5f)},
        DecodeCase{"RealSwapOn", Swapped(Word(kTypeReal)), {0x3FC0, 0x0000}, Variant::R4(1.5f)},
        DecodeCase{"StringOddLength", Str(3), {0x4142, 0x4344}, Variant::StrUtf8("ABC")},
        DecodeCase{"StringEndsAtNul", Str(4), {0x4142, 0x0043}, Variant::StrUtf8("AB")},
        DecodeCase{"StringHighBytes", Str(2), {0xE9C4}, Variant::Str(u"\u00E9\u00C4")},
        DecodeCase{"StringEmpty", Str(0), {0x4142}, Variant::StrUtf8("")},
        DecodeCase{"IntArrayKeepsLowerBound",
                   Array(kTypeInt, 3, 1),
                   {1, 0xFFFF, 3},
                   ArrayOf(VT_I2, 1, {Variant::I2(1), Variant::I2(-1), Variant::I2(3)})},
        DecodeCase{"UintArray",
                   Array(kTypeUint, 2, 0),
                   {7, 0xFFFF},
                   ArrayOf(VT_UI2, 0, {Variant::UI2(7), Variant::UI2(0xFFFF)})},
        DecodeCase{"DintArraySwapPerElement",
                   Swapped(Array(kTypeDint, 2, 0)),
                   {0, 1, 0xFFFF, 0xFFFF},
                   ArrayOf(VT_I4, 0, {Variant::I4(1), Variant::I4(-1)})},
        DecodeCase{"UdintArray",
                   Array(kTypeUdint, 1, 5),
                   {0xFFFF, 0xFFFF},
                   ArrayOf(VT_UI4, 5, {Variant::UI4(0xFFFFFFFFu)})},
        DecodeCase{"RealArray",
                   Array(kTypeReal, 2, -1),
                   {0, 0x3FC0, 0, 0xBF80},
                   ArrayOf(VT_R4, -1, {Variant::R4(1.5f), Variant::R4(-1.0f)})},
        DecodeCase{"BoolArrayReadsEveryRegister",
                   Array(kTypeBool, 4, 0),
                   {0, 1, 0, 0x8000},
                   ArrayOf(VT_BOOL,
                           0,
                           {Variant::Bool(false), Variant::Bool(true), Variant::Bool(false),
                            Variant::Bool(true)})},
        DecodeCase{"StringArrayReadsEveryElement",
                   [] {
                     // Three characters take two registers per element. The first element's 0x4300
                     // holds "C" in its high byte; the second ends at the zero byte after "XY".
                     ItemLayout item = Array(kTypeString, 2, 1);
                     item.string_length = 3;
                     return item;
                   }(),
                   {0x4142, 0x4300, 0x5859, 0x0000},
                   ArrayOf(VT_BSTR, 1, {Variant::StrUtf8("ABC"), Variant::StrUtf8("XY")})}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.name; });

// The mirror of DecodeCase: a value goes in and the exact registers are expected, including how
// many there are.
struct EncodeCase {
  const char* name;
  ItemLayout item;
  Variant value;
  std::vector<std::uint16_t> expected;
};

class EncodeRegistersTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRegistersTest, Encodes) {
  const EncodeCase& c = GetParam();
  std::vector<std::uint16_t> regs;
  // `regs` starts empty, so this table doesn't show that EncodeRegisters clears what a caller left
  // in it.
  ASSERT_EQ(EncodeRegisters(c.item, c.value, &regs), S_OK);
  EXPECT_EQ(regs, c.expected);
}

// Some cases traced: UdintFromR8 rounds the double to 0xFFFFFFFF and splits it into two full
// words. In StringWideCharIsFF the character U+20AC doesn't fit a byte, so 0xFF goes in the high
// byte and "x", 0x78, in the low one. ShortArrayWritesOnlyItsElements expects 2 registers and not
// 6, because the missing elements must not be overwritten in the PLC.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EncodeRegistersTest,
    testing::Values(
        EncodeCase{"BoolTrueIsAllOnes", Word(kTypeBool), Variant::Bool(true), {0xFFFF}},
        EncodeCase{"BoolFieldNotApplied",
                   WithField(Word(kTypeBool), 3, 1),
                   Variant::Bool(false),
                   {0x0000}},
        EncodeCase{"IntLow16", Word(kTypeInt), Variant::I2(-2), {0xFFFE}},
        EncodeCase{"UintLow16", Word(kTypeUint), Variant::UI2(40000), {40000}},
        EncodeCase{"DintSwapOff", Word(kTypeDint), Variant::I4(65538), {2, 1}},
        EncodeCase{"DintSwapOn", Swapped(Word(kTypeDint)), Variant::I4(65538), {1, 2}},
        EncodeCase{"UdintFromR8", Word(kTypeUdint), Variant::R8(4294967295.0), {0xFFFF, 0xFFFF}},
        EncodeCase{"RealPattern", Word(kTypeReal), Variant::R4(1.5f), {0x0000, 0x3FC0}},
        EncodeCase{"RealSwapOn", Swapped(Word(kTypeReal)), Variant::R4(1.5f), {0x3FC0, 0x0000}},
        // Character 2 goes to byte 3, where reading takes it from: "ABC" reads back as "ABC".
        EncodeCase{"StringOddLength", Str(3), Variant::StrUtf8("ABC"), {0x4142, 0x4300}},
        EncodeCase{"StringPaddedWithNul", Str(4), Variant::StrUtf8("A"), {0x4100, 0x0000}},
        EncodeCase{"StringCutToLength", Str(2), Variant::StrUtf8("ABCD"), {0x4142}},
        EncodeCase{"StringWideCharIsFF", Str(2), Variant::Str(u"\u20ACx"), {0xFF78}},
        EncodeCase{"IntArray",
                   Array(kTypeInt, 3, 1),
                   ArrayOf(VT_I2, 1, {Variant::I2(1), Variant::I2(-1), Variant::I2(3)}),
                   {1, 0xFFFF, 3}},
        EncodeCase{"DintArraySwapped",
                   Swapped(Array(kTypeDint, 2, 0)),
                   ArrayOf(VT_I4, 0, {Variant::I4(1), Variant::I4(-1)}),
                   {0, 1, 0xFFFF, 0xFFFF}},
        EncodeCase{"ShortArrayWritesOnlyItsElements",
                   Array(kTypeReal, 3, 0),
                   ArrayOf(VT_R4, 0, {Variant::R4(1.5f)}),
                   {0x0000, 0x3FC0}},
        EncodeCase{"LongArrayIsCut",
                   Array(kTypeUint, 1, 0),
                   ArrayOf(VT_UI2, 0, {Variant::UI2(1), Variant::UI2(2)}),
                   {1}},
        EncodeCase{"BoolArrayWritesEveryElement",
                   Array(kTypeBool, 3, 0),
                   ArrayOf(VT_BOOL, 0, {Variant::Bool(true), Variant::Bool(false),
                                        Variant::Bool(true)}),
                   {0xFFFF, 0, 0xFFFF}},
        EncodeCase{"StringArrayWritesEveryElement",
                   [] {
                     // Two characters fit one register, so each element yields one; "C" is padded
                     // with a NUL to 0x4300.
                     ItemLayout item = Array(kTypeString, 2, 0);
                     item.string_length = 2;
                     return item;
                   }(),
                   ArrayOf(VT_BSTR, 0, {Variant::StrUtf8("AB"), Variant::StrUtf8("C")}),
                   {0x4142, 0x4300}}),
    [](const testing::TestParamInfo<EncodeCase>& p) { return p.param.name; });

// Encodes a value and decodes the registers again, which catches a word or byte order changed on
// one side only. It would miss the same mistake made on both sides; the literal registers in the
// tables catch that.
TEST(ItemCodecTest, EveryScalarTypeRoundTrips) {
  // Each value has the variant type that decoding produces, since the comparison includes the
  // type: UDINT is therefore an R8. 3000000000 lies above the signed 32-bit range, and the seven
  // characters of "Tank 42" leave the last register half filled.
  const std::vector<std::pair<ItemLayout, Variant>> cases = {
      {Word(kTypeInt), Variant::I2(-1234)},
      {Word(kTypeUint), Variant::UI2(54321)},
      {Swapped(Word(kTypeDint)), Variant::I4(-123456789)},
      {Word(kTypeUdint), Variant::R8(3000000000.0)},
      {Swapped(Word(kTypeReal)), Variant::R4(-0.125f)},
      {Str(7), Variant::StrUtf8("Tank 42")},
  };
  for (const auto& [item, value] : cases) {
    std::vector<std::uint16_t> regs;
    ASSERT_EQ(EncodeRegisters(item, value, &regs), S_OK) << DescribeVariant(value);
    Variant back;
    ASSERT_EQ(DecodeRegisters(item, regs, &back), S_OK);
    EXPECT_EQ(back, value);
  }
}

// A scalar bit reads as I4 but may be written from a boolean or a number, so the two directions
// use different variant types here.
TEST(ItemCodecTest, BitMemoryBoolIsOneBitAsI4) {
  ItemLayout item;
  item.memory_type = kMemI;
  item.data_type = kTypeBool;
  const std::vector<std::uint32_t> set = {1}, clear = {0};
  Variant v;
  ASSERT_EQ(DecodeBits(item, set, &v), S_OK);
  EXPECT_EQ(v, Variant::I4(1));
  ASSERT_EQ(DecodeBits(item, clear, &v), S_OK);
  EXPECT_EQ(v, Variant::I4(0));
  std::vector<std::uint32_t> bits;
  ASSERT_EQ(EncodeBits(item, Variant::Bool(true), &bits), S_OK);
  EXPECT_EQ(bits, std::vector<std::uint32_t>{1});
  ASSERT_EQ(EncodeBits(item, Variant::I4(0), &bits), S_OK);
  EXPECT_EQ(bits, std::vector<std::uint32_t>{0});
}

// Array() builds a word memory layout, so the memory type is changed afterwards; the same element
// count then means 8 bits instead of 8 registers.
TEST(ItemCodecTest, BitMemoryBoolArrayIsOneBitPerElement) {
  ItemLayout item = Array(kTypeBool, 8, 1);
  item.memory_type = kMemI;
  const std::vector<std::uint32_t> bits = {1, 0, 1, 1, 0, 0, 0, 1};
  Variant v;
  ASSERT_EQ(DecodeBits(item, bits, &v), S_OK);
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.array().element_type, VT_BOOL);
  EXPECT_EQ(v.array().lower_bound, 1);
  std::vector<Variant> expected;
  // The expected elements are booleans, while a scalar bit item would give I4.
  for (std::uint32_t b : bits) expected.push_back(Variant::Bool(b != 0));
  EXPECT_EQ(v.array().elements, expected);
  // One bit short of the item: nothing is decoded.
  EXPECT_EQ(DecodeBits(item, std::span(bits).first(7), &v), E_FAIL);

  // `elements` is the array written, `bits` what it must turn into.
  struct Case {
    std::vector<Variant> elements;
    std::vector<std::uint32_t> bits;
  };
  const Case cases[] = {
      {expected, bits},
      // A shorter array writes its own elements only; a longer one the item's.
      {{Variant::Bool(true), Variant::I4(0), Variant::R8(2.5)}, {1, 0, 1}},
      {std::vector<Variant>(9, Variant::UI1(7)), std::vector<std::uint32_t>(8, 1)},
  };
  // The mixed case shows that any number counts: 2.5 is rounded to 3, which is not zero, so it
  // gives 1. Nine elements of 7 give eight 1s, because the item covers eight bits.
  for (const Case& c : cases) {
    SafeArray array;
    // EncodeBits looks at each element's own type and not at the array's declared one, so mixed
    // elements are accepted.
    array.element_type = VT_VARIANT;
    array.lower_bound = 1;
    array.elements = c.elements;
    std::vector<std::uint32_t> out;
    ASSERT_EQ(EncodeBits(item, Variant::Array(array), &out), S_OK);
    EXPECT_EQ(out, c.bits);
  }
  // 9 is a value EncodeBits never produces, so finding it afterwards proves that the failed call
  // didn't touch the vector, although the first element was already converted.
  std::vector<std::uint32_t> out = {9};
  SafeArray mixed;
  mixed.elements = {Variant::Bool(true), Variant::StrUtf8("x")};
  EXPECT_EQ(EncodeBits(item, Variant::Array(mixed), &out), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out, std::vector<std::uint32_t>{9});
  // The default SafeArray has no elements, which is refused as an argument and not taken as a
  // write of nothing.
  EXPECT_EQ(EncodeBits(item, Variant::Array(SafeArray{}), &out), E_INVALIDARG);
}

// Each refusal is checked by its exact code: a bad memory type is an invalid argument, a layout or
// data that doesn't fit is E_FAIL, and a value that can't be converted is a type mismatch.
TEST(ItemCodecTest, RefusesWhatItCannotHold) {
  Variant v;
  // 300 registers are more than the 258 that 129 DINTs need, so the oversized array below fails on
  // the item limit and not for lack of data.
  std::vector<std::uint16_t> regs(300, 0);
  std::vector<std::uint16_t> out;
  ItemLayout bad_memory = Word(kTypeInt);
  // The memory types end at 11, so 12 is the first one refused.
  bad_memory.memory_type = 12;
  EXPECT_EQ(DecodeRegisters(bad_memory, regs, &v), E_INVALIDARG);
  EXPECT_EQ(EncodeRegisters(bad_memory, Variant::I2(1), &out), E_INVALIDARG);

  EXPECT_EQ(DecodeRegisters(Word(5), regs, &v), E_FAIL);  // unknown data type
  ItemLayout int_on_bits = Word(kTypeInt);
  // Bit memory takes BOOL items alone, so ItemCount refuses this one before the value is looked
  // at.
  int_on_bits.memory_type = kMemM;
  EXPECT_EQ(EncodeRegisters(int_on_bits, Variant::I2(1), &out), E_FAIL);

  // More than 256 registers: beyond the item buffers.
  EXPECT_EQ(DecodeRegisters(Array(kTypeDint, 129, 0), regs, &v), E_FAIL);
  // 128 elements of 2 registers make exactly 256, the largest item allowed.
  EXPECT_EQ(DecodeRegisters(Array(kTypeDint, 128, 0), regs, &v), S_OK);

  // Fewer registers than the item covers.
  EXPECT_EQ(DecodeRegisters(Word(kTypeDint), std::vector<std::uint16_t>{1}, &v), E_FAIL);
  // Text is not parsed as a number, whatever it contains.
  EXPECT_EQ(EncodeRegisters(Word(kTypeInt), Variant::StrUtf8("x"), &out), DISP_E_TYPEMISMATCH);
  // NaN has no integer value, so an integer item refuses it, while FloatOf would pass it on for a
  // REAL.
  EXPECT_EQ(EncodeRegisters(Word(kTypeDint), Variant::R8(std::nan("")), &out), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace t35
