// UTF-8 / UTF-16 helpers for BSTR-like text. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace t35 {

// Invalid sequences become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// ASCII-only upper-casing, as the invariant locale does for names.
std::u16string AsciiUpper(std::u16string_view s);
std::string AsciiUpper(std::string_view s);

}  // namespace t35
