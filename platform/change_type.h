// Type changes of values: the OLE Automation coercions between scalar types (invariant locale,
// no locale calls) and the engine's rules on top of them for arrays, overflow and booleans.
// Pure functions on values: safe from any thread.
#pragma once

#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// One OLE Automation scalar coercion (VariantChangeType with locale 0) between VT_EMPTY, VT_NULL,
// VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL and VT_ERROR.
// Fractions round half to even; a value the target cannot hold gives DISP_E_OVERFLOW, a value
// that has no meaning as the target (non-numeric text, VT_NULL) DISP_E_TYPEMISMATCH, a type
// this layer does not know DISP_E_BADVARTYPE. On failure *out is left as it was.
HResult OleChangeType(const Variant& src, VarType dest, Variant* out);

struct ChangeOptions {
  // A VT_BOOL source counts as the VT_I4 value 1 (true) or 0 (false) instead of -1/0.
  bool boolean_as_one = false;
};

// The engine's type change: scalars, one-dimensional arrays and conversions between them.
// `src` or `out` null: E_INVALIDARG. An array of other than one dimension: DISP_E_BADVARTYPE
// (0x80020008). Integer narrowing that loses the sign or the value: DISP_E_OVERFLOW. A scalar
// becomes a one-element array with lower bound 0; an array gives its element at the lower bound
// (an empty array: DISP_E_BADINDEX); an array keeps its lower bound and count, and the first
// element that fails fails the whole change. `out` may be `src`; on failure it is unchanged.
HResult ChangeType(const Variant* src, VarType dest, Variant* out, ChangeOptions options = {});

}  // namespace t35
