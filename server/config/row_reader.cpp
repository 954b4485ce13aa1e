/*
 * Gives typed access to the fields of one row. Each typed getter goes through Convert, which
 * fetches the field with At, so short rows, empty fields and failed conversions are handled in one
 * place and end as the getter's zero value.
 */
#include "server/config/row_reader.h"

#include "platform/ole_change_type.h"

namespace t35 {

RowReader::RowReader(const Variant& row) {
  // Keeps a pointer into the caller's Variant, which must outlive the reader and stay unchanged.
  if (row.is_array() && row.array().dimensions == 1) array_ = &row.array();
}

std::size_t RowReader::size() const { return array_ ? array_->elements.size() : 0; }

const Variant* RowReader::At(std::size_t col) const {
  return col < size() ? &array_->elements[col] : nullptr;
}

bool RowReader::Convert(std::size_t col, VarType type, Variant* out) const {
  const Variant* field = At(col);
  if (!field || field->is_empty()) return false;
  // The type check guards the getters, which read the result by its type without looking again.
  return Succeeded(OleChangeType(*field, type, out)) && out->vt() == type;
}

std::int32_t RowReader::Int(std::size_t col) const {
  Variant v;
  return Convert(col, VT_I4, &v) ? static_cast<std::int32_t>(v.int_value()) : 0;
}

bool RowReader::Bool(std::size_t col) const {
  Variant v;
  return Convert(col, VT_BOOL, &v) && v.boolean();
}

double RowReader::Real(std::size_t col) const {
  Variant v;
  return Convert(col, VT_R8, &v) ? v.r8() : 0.0;
}

std::u16string RowReader::Text(std::size_t col, std::size_t capacity) const {
  Variant v;
  if (!Convert(col, VT_BSTR, &v)) return {};
  std::u16string text = v.bstr();
  if (text.size() > capacity) text.resize(capacity);
  return text;
}

HResult RowReader::Result(std::size_t columns) const {
  if (!is_row()) return E_INVALIDARG;
  return size() >= columns ? S_OK : S_FALSE;
}

}  // namespace t35
