/*
 * Turns the columns of data-item and port rows into the values that the driver and the engine work
 * with. Each function uses its arguments alone. A row that makes no sense gives VT_EMPTY, no
 * rights or no value instead of an error code, so that the caller can still build a node from it.
 */
#include "server/config/data_item_model.h"

#include "platform/text.h"
#include "server/snp/memory_model.h"

namespace t35 {
namespace {

constexpr std::uint16_t kReadOnly = 1;

constexpr std::size_t kDeviceNameWindow = 51;
constexpr char16_t kListOpen = u'[';
constexpr char16_t kListClose = u']';
constexpr char16_t kListSeparator = u';';

}  // namespace

VarType ItemDeviceType(const DataItemRow& item) {
  const VarType type = DataTypeValueType(item.data_type);
  // Returns before the array flag is added, so that callers can compare with plain VT_EMPTY; an
  // unknown code with VT_ARRAY set would pass for a type.
  if (type == VT_EMPTY) return VT_EMPTY;
  return item.is_array ? type | VT_ARRAY : type;
}

std::uint32_t ItemAccessRights(const DataItemRow& item) {
  std::uint32_t rights = 0;
  if (IsValidMemoryType(item.memory_type)) {
    // The S memory is read-only; a bit field of a word memory cannot be written alone.
    const bool read_only =
        IsBitMemory(item.memory_type) ? item.memory_type == kMemS : item.bit_field;
    rights = read_only ? kAccessReadable : kAccessReadable | kAccessWritable;
  }
  if (item.read_only == kReadOnly) rights &= ~kAccessWritable;
  // Comes last because it overrides both rules above: a local item keeps both rights even with
  // memory type -1 or the read-only column set.
  if (item.local) rights = kAccessReadable | kAccessWritable;
  return rights;
}

std::optional<ItemRegisters> ItemRegisterCount(const DataItemRow& item) {
  ItemRegisters regs;
  // This call also does the checking, so per_element is worked out only for combinations it has
  // accepted.
  if (Failed(RegisterCount(item.data_type, item.string_length, item.is_array, item.array_count,
                           item.memory_type, &regs.total))) {
    return std::nullopt;
  }
  // Bit memory counts one bit per element, word memory the type's registers.
  regs.per_element =
      IsBitMemory(item.memory_type) ? 1 : RegistersPerElement(item.data_type, item.string_length);
  return regs;
}

std::optional<SafeArray> ParseInitialValueList(std::u16string_view text, std::int32_t lower_bound,
                                               std::int32_t count) {
  // The size check keeps a lone bracket from serving as both ends and guards the subtraction
  // below.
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
    // Without a further separator `sep` is npos and substr takes all that is left, so "[]" gives
    // one empty piece and "[5;]" gives "5" and an empty one.
    list.elements.push_back(Variant::Str(std::u16string(rest.substr(0, sep))));
    if (sep == std::u16string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return list;
}

std::u16string NormalizeSerialDeviceName(std::u16string_view name) {
  if (!name.empty() && name.front() == u'/') return std::u16string(name);
  // A name of exactly 51 characters still counts as ended and gets its ':'; one of 52 is cut and
  // gets none.
  const bool ended = name.size() <= kDeviceNameWindow;
  std::u16string_view window = name.substr(0, kDeviceNameWindow);
  const std::size_t c = window.rfind(u'C');
  if (c != std::u16string_view::npos) window.remove_prefix(c);
  std::u16string out(window);
  // An empty name stays empty: there is nothing to open.
  if (ended && !out.empty() && out.back() != u':') out.push_back(u':');
  return out;
}

SerialPortConfig PortSerialConfig(const PortRow& row) {
  SerialPortConfig config;
  config.file_name = Utf16ToUtf8(NormalizeSerialDeviceName(row.device_name));
  config.baud_rate = static_cast<std::uint32_t>(row.baud_rate);
  config.byte_size = row.byte_size;
  config.outx_cts_flow = row.outx_cts_flow;
  config.parity_checking = row.parity_checking;
  config.parity_scheme = row.parity_scheme;
  config.rts_control = row.rts_control;
  config.stop_bits = row.stop_bits;
  config.interval_timing_mode = row.interval_timing;
  return config;
}

}  // namespace t35
