/*
 * Turns every request into scalar coercions: the source is checked first, then one of four routes
 * is taken depending on whether the source and the destination are arrays. Elements and plain
 * scalars pass through the same helpers, so the boolean option and the range checks apply equally
 * to both. The result is built in a local value and moved to the caller only at the end, which is
 * what allows in-place changes and leaves the output alone on failure.
 */
#include "platform/change_type.h"

#include <cstdint>
#include <utility>

namespace t35 {

namespace {

// Sign and range checks made before the OLE coercion.
HResult PreCheck(const Variant& v, VarType dest) {
  const VarType from = v.vt();
  const bool signed_source = from == VT_I1 || from == VT_I2 || from == VT_I4;
  const bool unsigned_dest = dest == VT_UI1 || dest == VT_UI2 || dest == VT_UI4;
  if (signed_source && unsigned_dest && v.int_value() < 0) return DISP_E_OVERFLOW;
  if (from == VT_UI1 || from == VT_UI2 || from == VT_UI4) {
    const std::uint64_t u = v.uint_value();
    if (dest == VT_I1 && u > 127) return DISP_E_OVERFLOW;
    // A VT_UI1 source is left out because its maximum, 255, always fits VT_I2; likewise VT_UI2
    // always fits VT_I4 below.
    if (dest == VT_I2 && from != VT_UI1 && u > 32767) return DISP_E_OVERFLOW;
    if (dest == VT_I4 && from == VT_UI4 && u > 2147483647) return DISP_E_OVERFLOW;
  }
  return S_OK;
}

HResult ChangeScalar(const Variant& v, VarType dest, ChangeOptions options, Variant* out) {
  // Comes before PreCheck, which the substitute does not need: 0 and 1 fit every integer type.
  if (options.boolean_as_one && v.vt() == VT_BOOL) {
    const Variant as_one = Variant::I4(v.boolean() ? 1 : 0);
    return OleChangeType(as_one, dest, out);
  }
  if (const HResult hr = PreCheck(v, dest); Failed(hr)) return hr;
  return OleChangeType(v, dest, out);
}

// An element of an array of `element_type`; VT_VARIANT elements keep their own type.
HResult ChangeElement(const Variant& v, VarType element_type, ChangeOptions options, Variant* out) {
  if (element_type != VT_VARIANT) return ChangeScalar(v, element_type, options, out);
  if (options.boolean_as_one && v.vt() == VT_BOOL) {
    *out = Variant::I4(v.boolean() ? 1 : 0);
  } else {
    *out = v;
  }
  return S_OK;
}

bool IsArrayElementType(VarType vt) {
  return vt == VT_VARIANT || (IsOleScalarType(vt) && vt != VT_EMPTY && vt != VT_NULL);
}

}  // namespace

HResult ChangeType(const Variant* src, VarType dest, Variant* out, ChangeOptions options) {
  if (src == nullptr || out == nullptr) return E_INVALIDARG;
  // Stands ahead of the same-type shortcut, so a two-dimensional array is refused even when it
  // already has the requested type.
  if (src->is_array() && src->array().dimensions != 1) return DISP_E_BADVARTYPE;
  Variant result;
  if (!IsArrayType(dest)) {
    if (!src->is_array()) {
      if (const HResult hr = ChangeScalar(*src, dest, options, &result); Failed(hr)) return hr;
    } else {
      const SafeArray& a = src->array();
      // Must precede front(), which is undefined on an empty vector.
      if (a.elements.empty()) return DISP_E_BADINDEX;
      if (const HResult hr = ChangeScalar(a.elements.front(), dest, options, &result); Failed(hr))
        return hr;
    }
    *out = std::move(result);
    return S_OK;
  }
  const VarType element_type = ElementType(dest);
  if (!IsArrayElementType(element_type)) return DISP_E_BADVARTYPE;
  // No element is visited here, so the options have no effect on this route.
  if (src->vt() == dest) {
    *out = *src;
    return S_OK;
  }
  SafeArray changed;
  changed.element_type = element_type;
  if (!src->is_array()) {
    changed.elements.resize(1);
    if (const HResult hr = ChangeElement(*src, element_type, options, &changed.elements[0]);
        Failed(hr))
      return hr;
  } else {
    const SafeArray& a = src->array();
    changed.lower_bound = a.lower_bound;
    changed.elements.resize(a.elements.size());
    for (std::size_t k = 0; k < a.elements.size(); ++k) {
      if (const HResult hr =
              ChangeElement(a.elements[k], element_type, options, &changed.elements[k]);
          Failed(hr))
        return hr;
    }
  }
  *out = Variant::Array(std::move(changed));
  return S_OK;
}

}  // namespace t35
