/*
 * Reads registry text into a document of keys and values and writes such a document back. Parse
 * decodes the bytes, refuses NULs and hands the text to Parser, which works line by line, adds to
 * the document and keeps the raw lines of a value as its source. Format repeats that source where
 * there is one and generates text otherwise. SetValue clears the source, so a changed value has to
 * go through it or the old text would be written again.
 */
#include "platform/reg_file.h"

#include <cstdio>

#include "platform/text.h"

namespace t35::regfile {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
// Bytes per line of hex data when writing, as other tools wrap it.
constexpr std::size_t kHexBytesPerLine = 25;

// Bytes from 0x80 up do not count as controls, so multi-byte UTF-8 text passes.
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// The size test comes first, so a text shorter than the prefix is a plain mismatch.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hex digits, nothing else.
bool ParseHexNumber(std::string_view s, std::size_t max_digits, std::uint32_t* out) {
  // Callers allow at most 8 digits, which keeps the shifts below within 32 bits.
  if (s.empty() || s.size() > max_digits) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// The lines of a file, with their 1-based numbers; CR before LF is dropped.
class LineReader {
 public:
  // Keeps a view, and the lines it hands out are views too, so the text must outlive both.
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view l = text_.substr(pos_, end - pos_);
    // Without a final newline this goes one past the size, which the >= test above allows for. A
    // final newline does not yield an extra empty line.
    pos_ = end + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++number_;
    *line = l;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// Carries the state between lines: the current key and the raw text of the value being read. The
// document and the error are borrowed, and after a failure the document keeps what was added
// before the bad line.
class Parser {
 public:
  Parser(std::string_view text, Document* doc, ParseError* error)
      : lines_(text), doc_(doc), error_(error) {}

  bool Run() {
    std::string_view line;
    bool header_seen = false;
    while (lines_.Next(&line)) {
      const std::string_view t = Trim(line);
      // Blank lines may come before the header, but a comment may not.
      if (!header_seen) {
        if (t.empty()) continue;
        if (t != kHeader) return Fail("first line is not \"" + std::string(kHeader) + "\"");
        header_seen = true;
        continue;
      }
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        if (!KeyHeader(t)) return false;
      } else if (t.front() == '"' || t.front() == '@') {
        // Set before ValueLine because HexData appends continuation lines to it. The untrimmed
        // line is kept so that Format can repeat its spacing.
        source_ = line;
        if (!ValueLine(t)) return false;
      } else {
        return Fail("expected a [key], a value or a comment");
      }
    }
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement. The line is the last one
  // read, which in continued hex data is the continuation and not the line with the name.
  bool Fail(std::string message) {
    error_->line = lines_.number();
    error_->message = std::move(message);
    return false;
  }

  bool KeyHeader(std::string_view t) {
    // A lone "[" fails here too, so the length minus 2 below cannot wrap around.
    if (t.back() != ']') return Fail("key header does not end with ']'");
    const std::string_view inner = t.substr(1, t.size() - 2);
    // NormalizeKeyPath would refuse the dash as well; testing it here gives a clearer message.
    if (!inner.empty() && inner.front() == '-') return Fail("key deletion has no place in a store");
    std::string path;
    if (!NormalizeKeyPath(inner, &path)) return Fail("bad key path");
    // A header that repeats an earlier path, in any ASCII case, reopens that key, and its values
    // are merged under the first spelling.
    const Key* found = FindKey(*doc_, path);
    if (found) {
      // An index is kept and not a pointer, since adding a key can move the vector's elements.
      current_ = static_cast<std::size_t>(found - doc_->keys.data());
    } else {
      current_ = doc_->keys.size();
      doc_->keys.push_back(Key{std::move(path), {}});
    }
    return true;
  }

  // A quoted text after the opening quote; `rest` is left after the closing quote.
  bool QuotedText(std::string_view* rest, std::string* out) {
    std::string_view s = *rest;
    out->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        *rest = s.substr(i + 1);
        return true;
      }
      if (c == '\\') {
        // A backslash as the last character has nothing to escape and fails here, before s[i + 1]
        // is read.
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
          return Fail("bad escape in quoted text (only \\\\ and \\\" are allowed)");
        }
        // Stepping over the escaped character keeps an escaped quote from closing the text.
        out->push_back(s[++i]);
        continue;
      }
      out->push_back(c);
    }
    return Fail("quoted text is not closed");
  }

  bool ValueLine(std::string_view t) {
    if (current_ == kNoKey) return Fail("value before the first [key]");
    std::u16string name;
    std::string_view rest = t;
    // '@' leaves the name empty, so it means the same value as a name written as "".
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      rest.remove_prefix(1);
      std::string raw;
      if (!QuotedText(&rest, &raw)) return false;
      name = Utf8ToUtf16Escaped(raw);
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail("expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    RegValue value;
    // Data fills a local value, so a bad line leaves the key as it was.
    if (!Data(rest, &value)) return false;
    Key& key = doc_->keys[current_];
    SetValue(key, name, std::move(value));
    // A repeated name keeps the last line, spelled as that line spells it.
    Value* v = FindValue(key, name);
    v->name = std::move(name);
    v->source = std::move(source_);
    return true;
  }

  bool Data(std::string_view rest, RegValue* value) {
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      std::string raw;
      if (!QuotedText(&rest, &raw)) return false;
      // Blanks may follow the closing quote; anything else, a comment included, is an error.
      if (!Trim(rest).empty()) return Fail("text after the closing quote");
      *value = RegValue::Text(Utf8ToUtf16Escaped(raw));
      return true;
    }
    if (StartsWithIgnoreCase(rest, "dword:")) {
      std::uint32_t v = 0;
      // Only the right side is trimmed, so a blank after the colon counts as a bad digit.
      if (!ParseHexNumber(TrimRight(rest.substr(6)), 8, &v)) {
        return Fail("bad dword value (1 to 8 hex digits expected)");
      }
      *value = RegValue::Dword(v);
      return true;
    }
    // Passes on what follows "hex", which HexData expects to start with '(' or ':'.
    if (StartsWithIgnoreCase(rest, "hex")) return HexData(rest.substr(3), value);
    if (Trim(rest) == "-") return Fail("value deletion has no place in a store");
    return Fail("unknown value type");
  }

  // After "hex": an optional "(type)", ':', then comma-separated bytes; a line ending in '\'
  // continues on the next line.
  bool HexData(std::string_view rest, RegValue* value) {
    // Plain "hex:" means binary. A type in parentheses replaces this, and the number is stored
    // without checking that it is a known type.
    std::uint32_t type = static_cast<std::uint32_t>(RegType::kBinary);
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, &type)) {
        return Fail("bad hex(type)");
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail("expected ':' after hex");
    rest.remove_prefix(1);
    value->type = static_cast<RegType>(type);
    value->data.clear();
    bool need_byte = false;  // a comma was seen and no byte followed yet
    for (;;) {
      std::string_view seg = Trim(rest);
      // The backslash is looked for after trimming, so blanks behind it do not matter, and it is
      // removed before the bytes are split.
      const bool continues = !seg.empty() && seg.back() == '\\';
      if (continues) seg = TrimRight(seg.substr(0, seg.size() - 1));
      while (!seg.empty()) {
        const std::size_t comma = seg.find(',');
        const std::string_view tok = Trim(seg.substr(0, comma));
        std::uint32_t b = 0;
        // An empty item between two commas fails here, because ParseHexNumber wants at least one
        // digit.
        if (!ParseHexNumber(tok, 2, &b)) return Fail("bad hex byte");
        value->data.push_back(static_cast<std::uint8_t>(b));
        need_byte = comma != std::string_view::npos;
        seg =
            comma == std::string_view::npos ? std::string_view() : TrimLeft(seg.substr(comma + 1));
      }
      if (!continues) break;
      // Once there are bytes, a comma must come before the backslash: "01,\" may continue and
      // "01\" may not. With no bytes yet, "hex:\" may continue.
      if (!need_byte && !value->data.empty()) return Fail("continued hex data without a comma");
      std::string_view next;
      if (!lines_.Next(&next)) return Fail("hex data continues past the end of the file");
      // The lines are joined with a bare newline, so the source can span several lines but has no
      // newline at its end; Format adds that one.
      source_ += '\n';
      source_ += next;
      // This views the reader's text and not source_, so it stays valid while source_ grows.
      rest = next;
    }
    return true;
  }

  LineReader lines_;
  Document* doc_;
  ParseError* error_;
  static constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
  std::size_t current_ = kNoKey;  // index into doc_->keys
  std::string source_;            // the lines of the value being read
};

// Escapes the same two characters that QuotedText accepts after a backslash, so the result reads
// back unchanged.
std::string QuoteUtf8(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A high surrogate must be followed directly by a low one; a low one met on its own is unpaired.
// UTF-8 has no form for such units.
bool HasUnpairedSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// The text of a REG_SZ when quoting carries it exactly: even length, one NUL at the end only.
bool QuotableText(const std::vector<std::uint8_t>& data, std::u16string* text) {
  // Two bytes is the least that can hold the terminator, so s.back() below has an element to look
  // at.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string s;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    // Units are stored low byte first: 41 00 becomes U+0041.
    s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  if (s.back() != 0) return false;
  s.pop_back();
  for (char16_t c : s) {
    // A newline inside quotes would split the value over two lines and could not be read back.
    if (IsControl(c)) return false;  // includes embedded NULs
  }
  if (HasUnpairedSurrogate(s)) return false;
  *text = std::move(s);
  return true;
}

void AppendHex(std::string& out, std::string_view prefix, const std::vector<std::uint8_t>& data) {
  out += prefix;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The separator goes before the byte, so the data never ends in a comma. Before byte 25, 50
    // and so on it also breaks the line, with the comma that the parser demands ahead of a
    // continuation.
    if (i > 0) out += (i % kHexBytesPerLine == 0) ? ",\\\n  " : ",";
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
  }
}

// Tries the readable forms first and falls back to hex when they would lose something. A string
// with an odd byte count or a dword that is not 4 bytes long is written as hex(type), which keeps
// both the type and the exact bytes.
void AppendData(std::string& out, const RegValue& v) {
  std::u16string text;
  if (v.type == RegType::kSz && QuotableText(v.data, &text)) {
    out += QuoteUtf8(Utf16ToUtf8(text));
    return;
  }
  if (v.type == RegType::kDword && v.data.size() == 4) {
    char buf[16];
    // Puts the low byte last in the text: bytes 78 56 34 12 give dword:12345678. The top byte is
    // widened before the shift so that it does not run into the sign bit of int.
    const std::uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                            (static_cast<std::uint32_t>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    out += buf;
    return;
  }
  if (v.type == RegType::kBinary) {
    AppendHex(out, "hex:", v.data);
    return;
  }
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
  AppendHex(out, prefix, v.data);
}

// One body for both character widths. Only ASCII letters are folded, so accented letters that
// differ in case stay different.
template <typename Char>
bool EqualsIgnoreCaseT(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<Char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<Char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return EqualsIgnoreCaseT(a, b); }
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return EqualsIgnoreCaseT(a, b);
}

// Trailing backslashes go first, so "A\B\" becomes "A\B" and a path of nothing but backslashes is
// refused as empty. Leading and doubled backslashes are errors. The output is untouched on
// failure.
bool NormalizeKeyPath(std::string_view path, std::string* normalized) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return false;
  for (char c : path) {
    if (IsControl(static_cast<unsigned char>(c))) return false;
  }
  // A leading '-' would read back as a key deletion.
  if (path.front() == '\\' || path.front() == '-' || path.find("\\\\") != std::string_view::npos) {
    return false;
  }
  *normalized = std::string(path);
  return true;
}

// Names have no hex form to fall back on, so what quoting cannot carry is refused outright. The
// empty name passes and is written as '@'.
bool IsStorableName(std::u16string_view name) {
  for (char16_t c : name) {
    if (IsControl(c)) return false;
  }
  return !HasUnpairedSurrogate(name);
}

// A linear search that returns the first match. The pointer is good until keys are added to or
// removed from the document.
const Key* FindKey(const Document& doc, std::string_view path) {
  for (const Key& k : doc.keys) {
    if (EqualsIgnoreCase(k.path, path)) return &k;
  }
  return nullptr;
}
Key* FindKey(Document& doc, std::string_view path) {
  // Casting const away is allowed because the caller's document is not const.
  return const_cast<Key*>(FindKey(static_cast<const Document&>(doc), path));
}
const Value* FindValue(const Key& key, std::u16string_view name) {
  for (const Value& v : key.values) {
    if (EqualsIgnoreCase(v.name, name)) return &v;
  }
  return nullptr;
}
Value* FindValue(Key& key, std::u16string_view name) {
  return const_cast<Value*>(FindValue(static_cast<const Key&>(key), name));
}

// An existing value keeps its place and the spelling of its name. Its source is cleared so that
// Format writes the new data and not the old line; a new value goes at the end with an empty
// source.
void SetValue(Key& key, std::u16string_view name, RegValue value) {
  if (Value* v = FindValue(key, name)) {
    v->value = std::move(value);
    v->source.clear();
  } else {
    key.values.push_back(Value{std::u16string(name), std::move(value), {}});
  }
}

bool Parse(std::string_view bytes, Document* doc, ParseError* error) {
  // Cleared before any check, so a failed parse does not leave the former content behind.
  doc->keys.clear();
  std::string decoded;
  std::string_view text = bytes;
  if (bytes.substr(0, 2) == kUtf16LeBom) {
    // The loop below reads bytes in pairs, and an odd count would take it past the end.
    if (bytes.size() % 2 != 0) {
      *error = {1, "UTF-16 file with an odd number of bytes"};
      return false;
    }
    std::u16string units;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      // The casts stop sign extension, which would let a low byte such as 0xE9 overwrite the high
      // byte.
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (units.find(u'\0') != std::u16string::npos) {
      *error = {1, "NUL character in the file"};
      return false;
    }
    // WTF-8 can carry unpaired surrogates, which UTF-8 cannot, so such units survive the step to
    // bytes.
    decoded = Utf16ToWtf8(units);
    text = decoded;
  } else {
    if (text.substr(0, 3) == kUtf8Bom) text.remove_prefix(3);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
      int line = 1;
      // Adds one for each newline ahead of the NUL, giving the 1-based line it stands on.
      for (std::size_t i = 0; i < nul; ++i) line += text[i] == '\n';
      *error = {line, "NUL byte in the file (UTF-16 without a byte-order mark?)"};
      return false;
    }
  }
  // The parser views either the caller's bytes or decoded, and both outlive it here.
  Parser parser(text, doc, error);
  return parser.Run();
}

// Writes the header, then a blank line ahead of each key, with LF line ends and no byte-order
// mark. Keys and values keep the order of the document.
std::string Format(const Document& doc) {
  std::string out(kHeader);
  out += "\n";
  for (const Key& k : doc.keys) {
    out += "\n[";
    out += k.path;
    out += "]\n";
    for (const Value& v : k.values) {
      // Source text is repeated as it was read, including its spacing and hex wrapping, so
      // untouched values do not change when the file is rewritten.
      if (!v.source.empty()) {
        out += v.source;
      } else {
        out += v.name.empty() ? "@" : QuoteUtf8(Utf16ToWtf8(v.name));
        out += "=";
        AppendData(out, v.value);
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace t35::regfile
