// Column-by-column reading of one configuration row (the array TextRecordset::GetRow gives) into
// typed values by the OLE Automation conversion rules. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// An empty field, a missing column and a field that does not convert all read as the column's
// zero value: 0, 0.0, false or the empty text. Narrow columns keep the low bits of the 32-bit
// whole number.
class RowReader {
 public:
  explicit RowReader(const Variant& row);

  // The value is a one-dimensional array (of any lower bound).
  bool is_row() const { return array_ != nullptr; }
  std::size_t size() const;

  std::int32_t Int(std::size_t col) const;
  std::uint16_t Low16(std::size_t col) const { return static_cast<std::uint16_t>(Int(col)); }
  std::uint8_t Low8(std::size_t col) const { return static_cast<std::uint8_t>(Int(col)); }
  bool Bool(std::size_t col) const;
  // A boolean as the engine's integers hold it: -1 for true, 0 for false.
  std::int32_t BoolInt(std::size_t col) const { return Bool(col) ? -1 : 0; }
  double Real(std::size_t col) const;
  // The text cut to `capacity` characters.
  std::u16string Text(std::size_t col, std::size_t capacity) const;

  // S_OK when the row carries at least `columns` fields; S_FALSE (still a success) when it
  // carries fewer and the missing columns were read as empty; E_INVALIDARG when the value is no
  // row at all.
  HResult Result(std::size_t columns) const;

 private:
  // The field at `col`, or null when the row is shorter.
  const Variant* At(std::size_t col) const;
  // The field changed to `type`, or nothing when it is missing, empty or does not convert.
  bool Convert(std::size_t col, VarType type, Variant* out) const;

  const SafeArray* array_ = nullptr;
};

}  // namespace t35
