// Minimal JSON output for tolvane35ctl: strings are escaped, numbers printed exactly.
#pragma once

#include <string>
#include <string_view>

#include "platform/variant.h"

namespace t35::ctl {

// `text` is UTF-8; control characters become \u00XX escapes.
std::string JsonString(std::string_view text);

// A value as JSON: numbers exact (reals in their shortest round-trip form), VT_BOOL as
// true/false, texts as strings, dates as ISO 8601 UTC strings, arrays as arrays, VT_EMPTY,
// VT_NULL and reals that are not finite as null.
std::string JsonValue(const Variant& value);

}  // namespace t35::ctl
