/*
 * Turns references such as %M8 into the selector, offset and length that a request carries, and
 * items into register counts. Two constant tables hold the facts, one indexed by memory type, the
 * other searched by data type code or name. ParseAddress yields the memory type and 1-based
 * address that WireRange takes. Out parameters are written only on success, so a failed call
 * leaves the caller's values alone.
 */
#include "server/snp/memory_model.h"

#include <array>
#include <cctype>

namespace t35 {

namespace {

struct MemoryTypeInfo {
  std::string_view name;
  std::uint8_t byte_selector;
  std::uint8_t bit_selector;
};

// Row order must match the MemoryType values, because the memory type itself is the index: 11 has
// to reach %R. Names must keep their leading %, which ParseAddress cuts off.
constexpr std::array<MemoryTypeInfo, kMemoryTypeCount> kMemoryTypes = {{
    {"%I", 0x10, 0x46},
    {"%Q", 0x12, 0x48},
    {"%T", 0x14, 0x4A},
    {"%M", 0x16, 0x4C},
    {"%SA", 0x18, 0x4E},
    {"%SB", 0x1A, 0x50},
    {"%SC", 0x1C, 0x52},
    {"%S", 0x1E, 0x54},
    {"%G", 0x38, 0x56},
    {"%AI", 0x0A, 0x0A},
    {"%AQ", 0x0C, 0x0C},
    {"%R", 0x08, 0x08},
}};

struct DataTypeInfo {
  int code;
  std::string_view name;
  std::uint32_t registers;  // per element on word memory; 0 for STRING (depends on its length)
  VarType value_type;
};

// The codes have gaps, so rows are found by their code and not by position.
constexpr DataTypeInfo kDataTypes[] = {
    {kTypeBool, "BOOL", 1, VT_BOOL},     {kTypeInt, "INT", 1, VT_I2},
    {kTypeDint, "DINT", 2, VT_I4},       {kTypeUint, "UINT", 1, VT_UI2},
    {kTypeUdint, "UDINT", 2, VT_UI4},    {kTypeReal, "REAL", 2, VT_R4},
    {kTypeString, "STRING", 0, VT_BSTR},
};

const DataTypeInfo* FindDataType(int code) {
  for (const auto& t : kDataTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // toupper is undefined for negative char values, hence the casts to unsigned char.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsValidMemoryType(int memory_type) {
  return memory_type >= 0 && memory_type < kMemoryTypeCount;
}

bool IsBitMemory(int memory_type) { return memory_type >= kMemI && memory_type <= kMemG; }

HResult SegmentSelector(int memory_type, SelectorAccess access, std::uint8_t* selector) {
  if (!IsValidMemoryType(memory_type)) return E_INVALIDARG;
  const auto& info = kMemoryTypes[static_cast<std::size_t>(memory_type)];
  *selector = access == SelectorAccess::kByte ? info.byte_selector : info.bit_selector;
  return S_OK;
}

// The bits before address in its first byte count too. Address 8 with count 2 gives (7 + 2 + 7) /
// 8 = 2 bytes, as the range straddles a boundary. Address 0 returns early because address - 1
// would wrap.
std::uint32_t BitDataBytes(std::uint32_t address, std::uint32_t count) {
  if (address == 0) return 0;
  return ((address - 1) % 8 + count + 7) / 8;
}

HResult WireRange(int memory_type, std::uint32_t address, std::uint32_t count,
                  WireDirection direction, WireFields* fields) {
  // Addresses are 1-based: address 0 has no wire offset, and an empty range is no request.
  if (!IsValidMemoryType(memory_type) || address == 0 || count == 0) return E_INVALIDARG;
  const bool read = direction == WireDirection::kRead;
  std::uint8_t selector = 0;
  // The result can be dropped: an invalid memory type is the one reason for failure, and it was
  // refused above.
  SegmentSelector(memory_type, read ? SelectorAccess::kByte : SelectorAccess::kBit, &selector);
  std::uint32_t offset = address - 1;
  std::uint32_t length = count;
  // Only bit reads are rescaled to bytes. Reading 16 bits from %M9 gives offset 1, length 2;
  // writing them keeps offset 8, length 16.
  if (IsBitMemory(memory_type) && read) {
    offset = (address - 1) / 8;
    length = BitDataBytes(address, count);
  }
  // Checked while still 32 bits wide; after the casts below, a length of 70000 would pass as 4464.
  if (offset > 0xFFFF || length > 0xFFFF) return E_INVALIDARG;
  fields->selector = selector;
  fields->offset = static_cast<std::uint16_t>(offset);
  fields->length = static_cast<std::uint16_t>(length);
  return S_OK;
}

std::uint32_t RegistersPerElement(int data_type, std::uint16_t string_length) {
  const DataTypeInfo* info = FindDataType(data_type);
  if (info == nullptr) return 0;
  // One register per two of length, rounded up: length 5 gives 4 / 2 + 1 = 3. Length 0 needs its
  // own branch because 0 - 1u wraps to a huge value.
  if (data_type == kTypeString) return string_length == 0 ? 1 : (string_length - 1u) / 2 + 1;
  return info->registers;
}

HResult RegisterCount(int data_type, std::uint16_t string_length, bool is_array,
                      std::int32_t element_count, int memory_type, std::uint32_t* count) {
  if (!IsValidMemoryType(memory_type)) return E_INVALIDARG;
  if (IsBitMemory(memory_type) && data_type != kTypeBool) return E_INVALIDARG;
  const std::uint32_t per_element = RegistersPerElement(data_type, string_length);
  // Zero registers is how an unknown data type shows up here.
  if (per_element == 0) return E_INVALIDARG;
  // An array of no elements (or a negative count) would make a request for nothing.
  if (is_array && element_count <= 0) return E_INVALIDARG;
  // Multiplied in 64 bits so that a long array of long strings meets the check below instead of
  // wrapping.
  const std::uint64_t total =
      static_cast<std::uint64_t>(per_element) *
      (is_array ? static_cast<std::uint64_t>(element_count) : std::uint64_t{1});
  if (total > 0xFFFFFFFFu) return E_INVALIDARG;
  *count = static_cast<std::uint32_t>(total);
  return S_OK;
}

std::string_view MemoryTypeName(int memory_type) {
  if (!IsValidMemoryType(memory_type)) return {};
  return kMemoryTypes[static_cast<std::size_t>(memory_type)].name;
}

std::string_view DataTypeName(int data_type) {
  const DataTypeInfo* info = FindDataType(data_type);
  return info == nullptr ? std::string_view{} : info->name;
}

VarType DataTypeValueType(int data_type) {
  const DataTypeInfo* info = FindDataType(data_type);
  return info == nullptr ? VT_EMPTY : info->value_type;
}

HResult ParseDataTypeName(std::string_view name, int* data_type) {
  for (const auto& t : kDataTypes) {
    if (EqualsNoCase(name, t.name)) {
      *data_type = t.code;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HResult ParseAddress(std::string_view text, int* memory_type, std::uint16_t* address) {
  if (!text.empty() && text.front() == '%') text.remove_prefix(1);
  std::size_t letters = 0;
  while (letters < text.size() && std::isalpha(static_cast<unsigned char>(text[letters]))) {
    ++letters;
  }
  const std::string_view digits = text.substr(letters);
  // Five digits at most keep value at 99999 or less, so the sum cannot overflow before the 16-bit
  // check. Leading zeros count as digits: R00001 passes, R000001 does not.
  if (letters == 0 || digits.empty() || digits.size() > 5) return E_INVALIDARG;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return E_INVALIDARG;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFF) return E_INVALIDARG;
  for (int m = 0; m < kMemoryTypeCount; ++m) {
    // The whole run of letters must match, so SA2 is not taken for S.
    if (EqualsNoCase(text.substr(0, letters), MemoryTypeName(m).substr(1))) {
      *memory_type = m;
      *address = static_cast<std::uint16_t>(value);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

}  // namespace t35
