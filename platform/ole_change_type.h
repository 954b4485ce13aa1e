// The OLE Automation coercions between scalar types (VariantChangeType with locale 0): the
// invariant locale, no locale calls. The engine's own rules for arrays, overflow and booleans sit
// on top of them in platform/change_type.h.
// Pure functions on values: safe from any thread.
#pragma once

#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// True for the scalar types OleChangeType knows: VT_EMPTY, VT_NULL, VT_I1..VT_UI8, VT_INT,
// VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL and VT_ERROR; false for any other type
// (arrays included).
bool IsOleScalarType(VarType vt);

// One OLE Automation scalar coercion (VariantChangeType with locale 0) between VT_EMPTY, VT_NULL,
// VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL and VT_ERROR.
// Fractions round half to even; a value the target cannot hold gives DISP_E_OVERFLOW, a value
// that has no meaning as the target (non-numeric text, VT_NULL) DISP_E_TYPEMISMATCH, a type
// this layer does not know DISP_E_BADVARTYPE. On failure *out is left as it was.
HResult OleChangeType(const Variant& src, VarType dest, Variant* out);

}  // namespace t35
