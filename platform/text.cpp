/*
 * Converts text between UTF-8 bytes and UTF-16 units, and upper-cases ASCII letters. One decoder
 * and one encoder do the conversions; the public functions choose between them and pass an enum
 * saying what becomes of input that has no proper counterpart. The escaping decoder and the
 * encoder's byte and three-byte modes are counterparts: what the first keeps as a lone surrogate,
 * the others can write back. No state is shared between calls.
 */
#include "platform/text.h"

#include <cstdio>

namespace t35 {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
// Bytes that are not UTF-8 are kept as lone surrogates from here on (U+DC80..U+DCFF).
constexpr char32_t kEscapedByteBase = 0xDC00;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The remaining 20 bits are split ten and ten: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D =
    // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Surrogates are not refused here: 0xD800 comes out as ED A0 80. The three-byte mode of EncodeUtf8
// relies on that, and its other modes must replace a lone surrogate before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

namespace {

// What becomes of a byte that starts no valid sequence.
enum class BadByte { kReplace, kEscape };

std::u16string DecodeUtf8(std::string_view in, BadByte bad) {
  std::u16string out;
  // Enough for the whole result, since no byte yields more than one unit.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // A continuation byte (0x80..0xBF) cannot lead a sequence and gets length 0, which fails the
    // check below.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    char32_t cp = len == 4 ? (b0 & 0x07u) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x1Fu);
    // The length is tested before the loop reads ahead, so a sequence truncated at the end of the
    // input is never read past it.
    bool ok = len != 0 && b0 < 0xF5 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, so it is rejected
    // as overlong.
    const char32_t min = len == 4 ? 0x10000 : len == 3 ? 0x800 : 0x80;
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (!ok || cp < min || cp > 0x10FFFF || (surrogate && bad == BadByte::kReplace)) {
      out.push_back(
          static_cast<char16_t>(bad == BadByte::kEscape ? kEscapedByteBase + b0 : kReplacement));
      // Step over the lead byte alone, so the bytes after it are tried afresh: the truncated E2 82
      // yields two units, one for each byte.
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

// What becomes of an unpaired surrogate when writing UTF-8.
enum class LoneSurrogate { kReplace, kThreeByte, kByte, kDisplay };

std::string EncodeUtf8(std::u16string_view in, LoneSurrogate lone) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool escaped_byte = cp >= kEscapedByteBase + 0x80 && cp <= kEscapedByteBase + 0xFF;
      char buf[8];
      switch (lone) {
        case LoneSurrogate::kReplace:
          cp = kReplacement;
          break;
        case LoneSurrogate::kThreeByte:
          break;  // AppendUtf8 writes the three-byte form
        case LoneSurrogate::kByte:
          if (escaped_byte) {
            out.push_back(static_cast<char>(cp - kEscapedByteBase));
            // Continues the outer loop, so the raw byte bypasses AppendUtf8.
            continue;
          }
          cp = kReplacement;
          break;
        case LoneSurrogate::kDisplay:
          if (escaped_byte) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp - kEscapedByteBase));
          } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
          }
          out += buf;
          continue;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) { return DecodeUtf8(in, BadByte::kReplace); }
std::u16string Utf8ToUtf16Escaped(std::string_view in) { return DecodeUtf8(in, BadByte::kEscape); }

std::string Utf16ToUtf8(std::u16string_view in) { return EncodeUtf8(in, LoneSurrogate::kReplace); }
std::string Utf16ToWtf8(std::u16string_view in) {
  return EncodeUtf8(in, LoneSurrogate::kThreeByte);
}
std::string Utf16ToFileBytes(std::u16string_view in) {
  return EncodeUtf8(in, LoneSurrogate::kByte);
}
std::string Utf16ToDisplay(std::u16string_view in) {
  return EncodeUtf8(in, LoneSurrogate::kDisplay);
}

std::u16string AsciiUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Works on UTF-8 too: bytes from 0x80 up lie outside 'a'..'z' whether char is signed or not.
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace t35
