// UTF-8 / UTF-16 helpers for BSTR-like text. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace t35 {

// Invalid sequences become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Texts kept in files that may hold bytes which are not UTF-8 (the registry store) decode
// without losing a byte: a byte that starts no valid sequence becomes the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF), and the three-byte form of a surrogate (how a UTF-16 text
// with an unpaired surrogate is written, see Utf16ToWtf8) gives that surrogate.
std::u16string Utf8ToUtf16Escaped(std::string_view bytes);
// UTF-8 with every unpaired surrogate in its three-byte form; Utf8ToUtf16Escaped gives the
// units back exactly.
std::string Utf16ToWtf8(std::u16string_view utf16);
// Bytes for a file name: UTF-8, with the lone U+DC80..U+DCFF of Utf8ToUtf16Escaped turned back
// into their bytes, so a name stored in another 8-bit encoding opens the same file. Other
// unpaired surrogates become U+FFFD.
std::string Utf16ToFileBytes(std::u16string_view utf16);
// For showing to a user: UTF-8, with a byte kept by Utf8ToUtf16Escaped shown as "\xNN" and
// another unpaired surrogate as "\uDNNN"; nothing is replaced silently.
std::string Utf16ToDisplay(std::u16string_view utf16);

// ASCII-only upper-casing, as the invariant locale does for names.
std::u16string AsciiUpper(std::u16string_view s);
std::string AsciiUpper(std::string_view s);

}  // namespace t35
