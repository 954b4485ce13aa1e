// Item values: turns the registers or bits of one data item into its OPC value and back, by
// data type, array shape, bit field, word swap and STRING byte order. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/hresult.h"
#include "platform/variant.h"
#include "server/snp/memory_model.h"

namespace t35 {

// One item's registers are decoded and encoded in 512-byte buffers.
inline constexpr std::uint32_t kMaxItemRegisters = 256;

struct BitField {
  bool enabled = false;
  std::uint8_t first_bit = 0;  // 0..15
  std::uint8_t bit_count = 0;
};

// What the codec needs to know about one item.
struct ItemLayout {
  int memory_type = 11;      // 0..11; 0..8 bit memories
  int data_type = kTypeInt;  // DataTypeCode
  std::uint16_t string_length = 0;
  bool is_array = false;
  std::uint32_t element_count = 0;  // array elements
  std::int32_t lower_bound = 0;     // array lower bound declared by the engine
  BitField bit_field;
  bool word_swap = false;  // device flag: the lower register holds the high word
};

// Addresses the item covers: registers, or bits on bit memory. E_INVALIDARG for a memory type
// outside 0..11; E_FAIL for an unknown data type, a type other than BOOL on bit memory, or an
// item of more than kMaxItemRegisters registers.
HResult ItemCount(const ItemLayout& item, std::uint32_t* count);

// Registers (already bit-reversed when the device asks for it) to the item's value.
// An array to a SAFEARRAY of its element type with the item's lower bound; BOOL and STRING
// elements take their own registers each and read as their scalars do.
HResult DecodeRegisters(const ItemLayout& item, std::span<const std::uint16_t> registers,
                        Variant* value);
// Bits (0 or 1) of a bit-memory BOOL item: a scalar to VT_I4 0 or 1 (the first bit); an array
// to a SAFEARRAY of VT_BOOL, one bit per element, with the item's lower bound. E_FAIL when
// `bits` holds fewer bits than the item covers.
HResult DecodeBits(const ItemLayout& item, std::span<const std::uint32_t> bits, Variant* value);

// The item's value, already in its device data type, to registers starting at the item's first
// address. An array shorter than the item yields registers for its elements only, so that the
// item's remaining registers are left as they are in the PLC.
HResult EncodeRegisters(const ItemLayout& item, const Variant& value,
                        std::vector<std::uint16_t>* registers);
// A bit-memory BOOL item's value to bits starting at the item's first address, 1 for each
// non-zero element: a scalar item takes one bit; an array item one per element, and an array
// value shorter than the item yields bits for its elements only, so that the item's remaining
// bits are left as they are in the PLC. E_INVALIDARG for an empty array, DISP_E_TYPEMISMATCH
// for an element that is not a number (`bits` is then unchanged).
HResult EncodeBits(const ItemLayout& item, const Variant& value, std::vector<std::uint32_t>* bits);

}  // namespace t35
