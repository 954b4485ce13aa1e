// What a data-item row means without the engine: its data type, access rights, register count,
// initial-value list, and the serial device name of a port row. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_port.h"
#include "platform/variant.h"
#include "server/config/table_rows.h"
#include "server/snp/memory_model.h"  // data type codes, names and value types
#include "toolkit/node.h"             // the access rights

namespace t35 {

// The value type the driver delivers: the code's type, with VT_ARRAY for an array item;
// VT_EMPTY for an unknown code.
VarType ItemDeviceType(const DataItemRow& item);

// Memory types 0..6 and 8 readable and writable; 7 (S) readable; 9..11 readable, and writable
// unless the bit field is on; others nothing. Read-only column 1 takes the write right away; a
// local item is always readable and writable.
std::uint32_t ItemAccessRights(const DataItemRow& item);

struct ItemRegisters {
  std::uint32_t per_element = 0;
  std::uint32_t total = 0;  // times the element count for an array
};
// Bit memory (0..8) takes only BOOL, one per element; word memory (9..11) the memory model's
// count per element. Nothing for another memory type, an unknown or disallowed data type, or an
// array of fewer than one element (which the driver could not address).
std::optional<ItemRegisters> ItemRegisterCount(const DataItemRow& item);

// The initial-value list of an array item, "[5;6;7]": the pieces between '[', each ';' and the
// final ']', at most `count`, as VT_BSTR elements from index `lower_bound` up. Nothing when the
// text is not such a list (it does not start with '[' and end with ']').
std::optional<SafeArray> ParseInitialValueList(std::u16string_view text, std::int32_t lower_bound,
                                               std::int32_t count);

// The device name a port opens. A path (starting with '/') is used as it stands. Otherwise only
// the first 51 characters count: the name starts at the last upper-case 'C' among them, and when
// the text ended within them a ':' is appended unless it ends with one (COM1 -> COM1:,
// "\Windows\COM3" -> COM3:).
std::u16string NormalizeSerialDeviceName(std::u16string_view name);

// The serial settings a port row opens its port with: the normalised device name (as UTF-8),
// columns 7 to 13 and the interval timing mode of column 5. The baud rate keeps the bits of
// column 7 as an unsigned number.
SerialPortConfig PortSerialConfig(const PortRow& row);

}  // namespace t35
