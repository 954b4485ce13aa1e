// Minimal JSON output for tolvane35ctl: strings are escaped, numbers printed exactly.
#pragma once

#include <string>
#include <string_view>

namespace t35::ctl {

// `text` is UTF-8; control characters become \u00XX escapes.
std::string JsonString(std::string_view text);

}  // namespace t35::ctl
