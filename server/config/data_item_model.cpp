#include "server/config/data_item_model.h"

#include <algorithm>
#include <limits>

namespace t35 {
namespace {

constexpr DataTypeInfo kDataTypes[] = {
    {1, "BOOL", VT_BOOL, 1},    {3, "INT", VT_I2, 1},    {4, "DINT", VT_I4, 2},
    {7, "UINT", VT_UI2, 1},     {8, "UDINT", VT_UI4, 2}, {10, "REAL", VT_R4, 2},
    {16, "STRING", VT_BSTR, 0},
};
constexpr std::int32_t kStringType = 16;
constexpr std::int32_t kBoolType = 1;

constexpr std::int32_t kLastBitMemory = 8;  // 0..8 I Q T M SA SB SC S G
constexpr std::int32_t kSMemory = 7;
constexpr std::int32_t kFirstWordMemory = 9;  // 9..11 AI AQ R
constexpr std::int32_t kLastWordMemory = 11;
constexpr std::uint16_t kReadOnly = 1;

constexpr std::size_t kDeviceNameWindow = 51;
constexpr char16_t kListOpen = u'[';
constexpr char16_t kListClose = u']';
constexpr char16_t kListSeparator = u';';

}  // namespace

std::span<const DataTypeInfo> DataTypes() { return kDataTypes; }

const DataTypeInfo* FindDataType(std::int32_t code) {
  const auto it = std::find_if(std::begin(kDataTypes), std::end(kDataTypes),
                               [code](const DataTypeInfo& t) { return t.code == code; });
  return it != std::end(kDataTypes) ? it : nullptr;
}

std::uint32_t RegistersPerElement(std::int32_t data_type, std::uint16_t string_length) {
  const DataTypeInfo* type = FindDataType(data_type);
  if (!type) return 0;
  if (type->code != kStringType) return type->registers;
  // In int arithmetic, as the length always was: length 0 gives (-1)/2 + 1 = 1.
  return static_cast<std::uint32_t>((static_cast<int>(string_length) - 1) / 2 + 1);
}

VarType ItemDeviceType(const DataItemRow& item) {
  const DataTypeInfo* type = FindDataType(item.data_type);
  if (!type) return VT_EMPTY;
  return item.is_array ? type->value_type | VT_ARRAY : type->value_type;
}

std::uint32_t ItemAccessRights(const DataItemRow& item) {
  std::uint32_t rights = 0;
  const std::int32_t mem = item.memory_type;
  if (mem >= 0 && mem <= kLastBitMemory) {
    rights = mem == kSMemory ? kAccessReadable : kAccessReadable | kAccessWritable;
  } else if (mem >= kFirstWordMemory && mem <= kLastWordMemory) {
    rights = item.bit_field ? kAccessReadable : kAccessReadable | kAccessWritable;
  }
  if (item.read_only == kReadOnly) rights &= ~kAccessWritable;
  if (item.local) rights = kAccessReadable | kAccessWritable;
  return rights;
}

std::optional<ItemRegisters> ItemRegisterCount(const DataItemRow& item) {
  const std::int32_t mem = item.memory_type;
  ItemRegisters regs;
  if (mem >= 0 && mem <= kLastBitMemory) {
    if (item.data_type != kBoolType) return std::nullopt;
    regs.per_element = 1;
  } else if (mem >= kFirstWordMemory && mem <= kLastWordMemory) {
    regs.per_element = RegistersPerElement(item.data_type, item.string_length);
    if (regs.per_element == 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!item.is_array) {
    regs.total = regs.per_element;
    return regs;
  }
  if (item.array_count < 1) return std::nullopt;
  const std::uint64_t total =
      std::uint64_t{regs.per_element} * static_cast<std::uint64_t>(item.array_count);
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  regs.total = static_cast<std::uint32_t>(total);
  return regs;
}

std::optional<SafeArray> ParseInitialValueList(std::u16string_view text, std::int32_t lower_bound,
                                               std::int32_t count) {
  if (text.size() < 2 || text.front() != kListOpen || text.back() != kListClose) {
    return std::nullopt;
  }
  SafeArray list;
  list.element_type = VT_BSTR;
  list.lower_bound = lower_bound;
  const std::size_t limit = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::u16string_view rest = text.substr(1, text.size() - 2);
  while (list.elements.size() < limit) {
    const std::size_t sep = rest.find(kListSeparator);
    list.elements.push_back(Variant::Str(std::u16string(rest.substr(0, sep))));
    if (sep == std::u16string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return list;
}

std::u16string NormalizeSerialDeviceName(std::u16string_view name) {
  if (!name.empty() && name.front() == u'/') return std::u16string(name);
  const bool ended = name.size() <= kDeviceNameWindow;
  std::u16string_view window = name.substr(0, kDeviceNameWindow);
  const std::size_t c = window.rfind(u'C');
  if (c != std::u16string_view::npos) window.remove_prefix(c);
  std::u16string out(window);
  // An empty name stays empty: there is nothing to open.
  if (ended && !out.empty() && out.back() != u':') out.push_back(u':');
  return out;
}

}  // namespace t35
