// The PLC memory model: the twelve memory types, their segment selectors on the wire, how a
// reference address becomes a wire offset and length, and how many registers an item covers.
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// Memory type indices as the configuration gives them. 0..8 are bit memories, 9..11 word
// (16-bit register) memories. Functions take a plain int and refuse anything outside 0..11.
enum MemoryType : int {
  kMemI = 0,
  kMemQ = 1,
  kMemT = 2,
  kMemM = 3,
  kMemSA = 4,
  kMemSB = 5,
  kMemSC = 6,
  kMemS = 7,
  kMemG = 8,
  kMemAI = 9,
  kMemAQ = 10,
  kMemR = 11,
};
inline constexpr int kMemoryTypeCount = 12;

// Data type codes of an item and the registers one element occupies.
enum DataTypeCode : int {
  kTypeBool = 1,
  kTypeInt = 3,
  kTypeDint = 4,
  kTypeUint = 7,
  kTypeUdint = 8,
  kTypeReal = 10,
  kTypeString = 16,
};

// Reference addresses are 1-based and 16 bits wide: 1 .. kLastAddress.
inline constexpr std::uint32_t kLastAddress = 0xFFFF;

// Reads use the byte-access selectors, writes the bit-access ones (the same for word memory).
enum class SelectorAccess { kByte, kBit };
enum class WireDirection { kRead, kWrite };

bool IsValidMemoryType(int memory_type);
// True for 0..8; false for 9..11 and for invalid indices (check IsValidMemoryType first).
bool IsBitMemory(int memory_type);

// E_INVALIDARG for a memory type outside 0..11.
HResult SegmentSelector(int memory_type, SelectorAccess access, std::uint8_t* selector);

// The three fields of a request that address PLC memory.
struct WireFields {
  std::uint8_t selector = 0;
  std::uint16_t offset = 0;  // registers, bytes (bit read) or bits (bit write)
  std::uint16_t length = 0;  // registers, bytes (bit read) or bits (bit write)
};

// Wire fields of `count` consecutive addresses from the 1-based `address`:
//   word read/write: offset address-1, length count (registers);
//   bit read:  offset (address-1)/8 bytes, length ((address-1)%8 + count + 7)/8 bytes;
//   bit write: offset address-1 bits, length count bits.
// E_INVALIDARG for an invalid memory type, address 0, count 0, or fields beyond 16 bits.
HResult WireRange(int memory_type, std::uint32_t address, std::uint32_t count,
                  WireDirection direction, WireFields* fields);

// Bytes that carry `count` bits starting at `address`, byte-aligned: data byte j, bit k holds
// address A0 + 8j + k with A0 = address - (address-1)%8. Used by bit reads and bit writes.
std::uint32_t BitDataBytes(std::uint32_t address, std::uint32_t count);

// Registers per element of a data type on word memory: BOOL, INT, UINT 1; DINT, UDINT, REAL 2;
// STRING (length-1)/2+1 with length 0 counting as 1 register. 0 for an unknown code.
std::uint32_t RegistersPerElement(int data_type, std::uint16_t string_length);

// The item's count on the wire: registers per element times the element count (1 when not an
// array); on bit memory the number of bits, and only BOOL is allowed there.
// E_INVALIDARG for an invalid memory type, an unknown data type, a non-BOOL type on bit memory,
// or an array of no elements.
HResult RegisterCount(int data_type, std::uint16_t string_length, bool is_array,
                      std::int32_t element_count, int memory_type, std::uint32_t* count);

// "%I", "%Q", "%T", "%M", "%SA", "%SB", "%SC", "%S", "%G", "%AI", "%AQ", "%R"; "" if invalid.
std::string_view MemoryTypeName(int memory_type);
// "BOOL", "INT", "DINT", "UINT", "UDINT", "REAL", "STRING"; "" if unknown.
std::string_view DataTypeName(int data_type);
// The value type of a data type code: BOOL VT_BOOL, INT VT_I2, DINT VT_I4, UINT VT_UI2,
// UDINT VT_UI4, REAL VT_R4, STRING VT_BSTR; VT_EMPTY for a code that is no data type.
VarType DataTypeValueType(int data_type);
// Case-insensitive inverse of DataTypeName; E_INVALIDARG if unknown.
HResult ParseDataTypeName(std::string_view name, int* data_type);

// Parses a reference such as "%R1", "%m17", "%AI3" (the % is optional) into its memory type and
// 1-based address (1..65535). E_INVALIDARG for anything else.
HResult ParseAddress(std::string_view text, int* memory_type, std::uint16_t* address);

}  // namespace t35
