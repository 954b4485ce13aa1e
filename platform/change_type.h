// The engine's type change of values: its rules for arrays, sign and range checks and booleans on
// top of the OLE Automation scalar coercions (platform/ole_change_type.h, included here so that
// callers of either need only this header).
// Pure functions on values: safe from any thread.
#pragma once

#include "platform/hresult.h"
#include "platform/ole_change_type.h"
#include "platform/variant.h"

namespace t35 {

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
