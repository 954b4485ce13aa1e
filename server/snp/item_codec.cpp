/*
 * Converts between raw registers or bits and the item's variant value. The four public functions
 * first size the item through ItemCount, which also turns away layouts the codec can't handle, so
 * the helpers below work on a known type and enough data. Decoding goes through DecodeScalar or
 * DecodeElement, encoding through EncodeOne. Join32 and Split32 hold the word order for both
 * directions, and the two string helpers hold the byte order, so a change to one side needs the
 * same change to the other.
 */
#include "server/snp/item_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace t35 {

namespace {

// Checks the item and, for word memory, that `available` registers cover it.
HResult CheckItem(const ItemLayout& item, std::size_t available, bool bit_memory_expected) {
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(item, &count); Failed(hr)) return hr;
  // Keeps a bit item out of DecodeRegisters and a word item out of DecodeBits. Surplus data is
  // accepted and ignored.
  if (IsBitMemory(item.memory_type) != bit_memory_expected) return E_FAIL;
  return available < count ? E_FAIL : S_OK;
}

// Takes bit_count bits starting at first_bit: 0x00F0 with first bit 4 and count 4 gives 0xF, or
// 15. The two tests against 32 are needed because shifting a 32-bit value by 32 or more is
// undefined in C++. A count of 0 gives a mask of 0 and so the value 0.
std::uint32_t FieldOf(std::uint32_t value, const BitField& field) {
  if (field.first_bit >= 32) return 0;
  const std::uint32_t mask = field.bit_count >= 32 ? std::numeric_limits<std::uint32_t>::max()
                                                   : (1u << field.bit_count) - 1;
  return (value >> field.first_bit) & mask;
}

// Registers {2, 1} join to 1 << 16 | 2 = 65538 without the swap and to 2 << 16 | 1 = 131073 with
// it.
std::uint32_t Join32(std::uint16_t first, std::uint16_t second, bool word_swap) {
  return word_swap ? (std::uint32_t{first} << 16) | second : (std::uint32_t{second} << 16) | first;
}

// The inverse of Join32: 65538 becomes {2, 1}, or {1, 2} with the swap.
void Split32(std::uint32_t value, bool word_swap, std::vector<std::uint16_t>* out) {
  const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
  const auto high = static_cast<std::uint16_t>(value >> 16);
  out->push_back(word_swap ? high : low);
  out->push_back(word_swap ? low : high);
}

// Character i of a STRING lies in byte (i XOR 1) of the registers in wire order.
std::uint8_t StringByte(std::span<const std::uint16_t> registers, std::size_t byte_index) {
  // Even byte indexes are the low half of a register, odd ones the high half.
  const std::uint16_t reg = registers[byte_index / 2];
  return static_cast<std::uint8_t>(byte_index % 2 == 0 ? reg & 0xFF : reg >> 8);
}

// Swapping neighbours with i ^ 1 makes the high byte of a register the earlier character: 0x4142
// reads as "AB". For an odd length the last character sits one byte further on, so length 3 reads
// bytes 1, 0 and 3. Each byte becomes one UTF-16 unit of the same value, and the first zero byte
// ends the text.
Variant DecodeString(const ItemLayout& item, std::span<const std::uint16_t> registers) {
  std::u16string text;
  for (std::size_t i = 0; i < item.string_length; ++i) {
    const std::uint8_t byte = StringByte(registers, i ^ 1u);
    if (byte == 0) break;
    text.push_back(static_cast<char16_t>(byte));
  }
  return Variant::Str(std::move(text));
}

// A bit field applies to BOOL, UINT and UDINT and is ignored for the other types. With a field,
// UINT and UDINT come out as I4 instead of their usual type.
Variant DecodeScalar(const ItemLayout& item, std::span<const std::uint16_t> r) {
  const bool field = item.bit_field.enabled;
  switch (static_cast<DataTypeCode>(item.data_type)) {
    case kTypeBool:
      return Variant::Bool((field ? FieldOf(r[0], item.bit_field) : r[0]) != 0);
    case kTypeInt:
      return Variant::I2(static_cast<std::int16_t>(r[0]));
    case kTypeUint:
      return field ? Variant::I4(static_cast<std::int32_t>(FieldOf(r[0], item.bit_field)))
                   : Variant::UI2(r[0]);
    case kTypeDint:
      return Variant::I4(static_cast<std::int32_t>(Join32(r[0], r[1], item.word_swap)));
    case kTypeUdint: {
      const std::uint32_t v = Join32(r[0], r[1], item.word_swap);
      // The field is cut from the low word after joining, so it lands on the same bits whether or
      // not the device swaps words. Without a field the value becomes a double, which holds every
      // 32-bit unsigned number exactly.
      return field ? Variant::I4(static_cast<std::int32_t>(FieldOf(v & 0xFFFF, item.bit_field)))
                   : Variant::R8(static_cast<double>(v));
    }
    case kTypeReal:
      return Variant::R4(std::bit_cast<float>(Join32(r[0], r[1], item.word_swap)));
    case kTypeString:
      return DecodeString(item, r);
  }
  return Variant();
}

// One element of an array; BOOL and STRING elements read as their scalars do (a BOOL's bit
// field applies to each element's register).
Variant DecodeElement(const ItemLayout& item, std::span<const std::uint16_t> r) {
  // Unlike the scalars, UINT and UDINT elements ignore the bit field, and UDINT stays UI4 instead
  // of becoming a double.
  const auto type = static_cast<DataTypeCode>(item.data_type);
  switch (type) {
    case kTypeBool:
    case kTypeString:
      return DecodeScalar(item, r);
    case kTypeInt:
      return Variant::I2(static_cast<std::int16_t>(r[0]));
    case kTypeUint:
      return Variant::UI2(r[0]);
    case kTypeDint:
      return Variant::I4(static_cast<std::int32_t>(Join32(r[0], r[1], item.word_swap)));
    case kTypeUdint:
      return Variant::UI4(Join32(r[0], r[1], item.word_swap));
    // Reached for REAL; ItemCount has refused unknown type codes before any element is decoded.
    default:
      return Variant::R4(std::bit_cast<float>(Join32(r[0], r[1], item.word_swap)));
  }
}

// Must name the same type that DecodeElement gives each element, or the array's declared type and
// its contents disagree.
VarType ArrayElementType(DataTypeCode type) {
  switch (type) {
    case kTypeInt:
      return VT_I2;
    case kTypeUint:
      return VT_UI2;
    case kTypeDint:
      return VT_I4;
    case kTypeUdint:
      return VT_UI4;
    case kTypeBool:
      return VT_BOOL;
    case kTypeString:
      return VT_BSTR;
    default:
      return VT_R4;
  }
}

// A numeric value as a 64-bit integer; false when the value is not a finite number.
bool IntegerOf(const Variant& v, std::int64_t* out) {
  switch (v.vt()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_BOOL:
      *out = v.int_value();
      return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      *out = static_cast<std::int64_t>(v.uint_value());
      return true;
    case VT_R4:
    case VT_R8: {
      const double d = v.vt() == VT_R4 ? static_cast<double>(v.r4()) : v.r8();
      // The limit lies just below 2^63, about 9.22e18, so llround's result fits in 64 bits. NaN
      // and infinities fail the first test.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return false;
      *out = std::llround(d);
      return true;
    }
    default:
      return false;
  }
}

// Floating values skip IntegerOf so that their fractions survive; 1.5 would otherwise be rounded
// to 2.
bool FloatOf(const Variant& v, float* out) {
  if (v.vt() == VT_R4) {
    *out = v.r4();
    return true;
  }
  if (v.vt() == VT_R8) {
    *out = static_cast<float>(v.r8());
    return true;
  }
  std::int64_t i = 0;
  if (!IntegerOf(v, &i)) return false;
  *out = static_cast<float>(i);
  return true;
}

HResult EncodeElement(DataTypeCode type, const Variant& v, bool word_swap,
                      std::vector<std::uint16_t>* out) {
  if (type == kTypeReal) {
    float f = 0;
    if (!FloatOf(v, &f)) return DISP_E_TYPEMISMATCH;
    Split32(std::bit_cast<std::uint32_t>(f), word_swap, out);
    return S_OK;
  }
  std::int64_t i = 0;
  if (!IntegerOf(v, &i)) return DISP_E_TYPEMISMATCH;
  // Integers keep their low 16 or 32 bits without a range check: -2 becomes 0xFFFE, and 70000
  // written to an INT becomes 4464. Floating values arrive here already rounded, halves away from
  // zero.
  if (type == kTypeInt || type == kTypeUint) {
    out->push_back(static_cast<std::uint16_t>(i & 0xFFFF));
  } else {
    Split32(static_cast<std::uint32_t>(i & 0xFFFFFFFF), word_swap, out);
  }
  return S_OK;
}

HResult EncodeString(const ItemLayout& item, const Variant& value,
                     std::vector<std::uint16_t>* out) {
  if (value.vt() != VT_BSTR) return DISP_E_TYPEMISMATCH;
  const std::u16string& text = value.bstr();
  // Sized in whole registers so that index i ^ 1 stays inside for an odd length: with length 3,
  // character 2 goes to byte 3 of 4, and byte 2 remains 0.
  std::vector<std::uint8_t> bytes(2 * RegistersPerElement(item.data_type, item.string_length), 0);
  for (std::size_t i = 0; i < item.string_length; ++i) {
    // Text shorter than the item is padded with NULs, which end it again on reading; longer text
    // is cut. A character above 0xFF has no single-byte form and is stored as 0xFF.
    const char16_t c = i < text.size() ? text[i] : u'\0';
    bytes[i ^ 1u] = c > 0xFF ? 0xFF : static_cast<std::uint8_t>(c);
  }
  for (std::size_t n = 0; n < bytes.size(); n += 2) {
    // Low byte first, matching StringByte.
    out->push_back(static_cast<std::uint16_t>(bytes[n] | (bytes[n + 1] << 8)));
  }
  return S_OK;
}

// Appends one element's registers to `out`. The bit field plays no part in writing: the element's
// whole register is set.
HResult EncodeOne(const ItemLayout& item, DataTypeCode type, const Variant& v,
                  std::vector<std::uint16_t>* out) {
  switch (type) {
    case kTypeBool: {
      // The register takes the 16-bit boolean as the value holds it: true is 0xFFFF.
      std::int64_t i = 0;
      if (!IntegerOf(v, &i)) return DISP_E_TYPEMISMATCH;
      const bool is_bool = v.vt() == VT_BOOL;
      // Any other numeric type is brought to the same two patterns, so 5 also writes 0xFFFF.
      out->push_back(is_bool ? static_cast<std::uint16_t>(i & 0xFFFF)
                             : static_cast<std::uint16_t>(i != 0 ? 0xFFFF : 0));
      return S_OK;
    }
    case kTypeString:
      return EncodeString(item, v, out);
    default:
      return EncodeElement(type, v, item.word_swap, out);
  }
}

// The elements of an array value, or the value itself as the only element.
std::span<const Variant> ElementsOf(const Variant& value) {
  // The span points into `value`, which must outlive it.
  if (value.is_array()) return value.array().elements;
  return {&value, 1};
}

}  // namespace

HResult ItemCount(const ItemLayout& item, std::uint32_t* count) {
  if (!IsValidMemoryType(item.memory_type)) return E_INVALIDARG;
  std::uint32_t total = 0;
  // The register limit is checked for word memory alone, since bit items don't use the register
  // buffers. A DINT array of 128 elements takes 256 registers and passes; 129 elements take 258
  // and fail. `count` is set on success only.
  if (Failed(RegisterCount(item.data_type, item.string_length, item.is_array,
                           static_cast<std::int32_t>(item.element_count), item.memory_type,
                           &total)) ||
      (!IsBitMemory(item.memory_type) && total > kMaxItemRegisters)) {
    return E_FAIL;
  }
  *count = total;
  return S_OK;
}

HResult DecodeRegisters(const ItemLayout& item, std::span<const std::uint16_t> registers,
                        Variant* value) {
  if (HResult hr = CheckItem(item, registers.size(), false); Failed(hr)) return hr;
  const auto type = static_cast<DataTypeCode>(item.data_type);
  if (!item.is_array) {
    *value = DecodeScalar(item, registers);
    return S_OK;
  }
  // Element e starts at register e * per: for a DINT array per is 2, so element 1 takes registers
  // 2 and 3.
  const std::uint32_t per = RegistersPerElement(item.data_type, item.string_length);
  SafeArray array;
  array.element_type = ArrayElementType(type);
  array.lower_bound = item.lower_bound;
  array.elements.reserve(item.element_count);
  for (std::uint32_t e = 0; e < item.element_count; ++e) {
    array.elements.push_back(DecodeElement(item, registers.subspan(e * per, per)));
  }
  *value = Variant::Array(std::move(array));
  return S_OK;
}

HResult DecodeBits(const ItemLayout& item, std::span<const std::uint32_t> bits, Variant* value) {
  if (HResult hr = CheckItem(item, bits.size(), true); Failed(hr)) return hr;
  // A scalar takes its value from the first bit alone and yields a number, while array elements
  // yield booleans.
  if (!item.is_array) {
    *value = Variant::I4(bits[0] != 0 ? 1 : 0);
    return S_OK;
  }
  SafeArray array;
  array.element_type = VT_BOOL;
  array.lower_bound = item.lower_bound;
  array.elements.reserve(item.element_count);
  for (std::uint32_t e = 0; e < item.element_count; ++e) {
    array.elements.push_back(Variant::Bool(bits[e] != 0));
  }
  *value = Variant::Array(std::move(array));
  return S_OK;
}

HResult EncodeRegisters(const ItemLayout& item, const Variant& value,
                        std::vector<std::uint16_t>* registers) {
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(item, &count); Failed(hr)) return hr;
  if (IsBitMemory(item.memory_type)) return E_FAIL;
  registers->clear();
  const auto type = static_cast<DataTypeCode>(item.data_type);
  const std::span<const Variant> elements = ElementsOf(value);
  // An array value without elements is refused, so a successful encode yields at least one
  // element.
  if (elements.empty()) return E_INVALIDARG;
  // An array writes as many elements as the value holds, up to the item's count; every
  // element, BOOL and STRING ones included, takes its own registers.
  const std::size_t wanted = item.is_array ? item.element_count : 1;
  // A scalar item given an array writes its first element.
  const std::size_t n = std::min(wanted, elements.size());
  for (std::size_t e = 0; e < n; ++e) {
    if (HResult hr = EncodeOne(item, type, elements[e], registers); Failed(hr)) {
      // Elements encoded before the failing one are dropped, so a caller never sees part of an
      // array.
      registers->clear();
      return hr;
    }
  }
  return S_OK;
}

HResult EncodeBits(const ItemLayout& item, const Variant& value, std::vector<std::uint32_t>* bits) {
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(item, &count); Failed(hr)) return hr;
  if (!IsBitMemory(item.memory_type)) return E_FAIL;
  const std::span<const Variant> elements = ElementsOf(value);
  if (elements.empty()) return E_INVALIDARG;
  const std::size_t n = std::min<std::size_t>(item.is_array ? count : 1, elements.size());
  // Built aside and moved over at the end, so a failing element leaves the caller's bits as they
  // were.
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::size_t e = 0; e < n; ++e) {
    std::int64_t i = 0;
    if (!IntegerOf(elements[e], &i)) return DISP_E_TYPEMISMATCH;
    out.push_back(i != 0 ? 1 : 0);
  }
  *bits = std::move(out);
  return S_OK;
}

}  // namespace t35
