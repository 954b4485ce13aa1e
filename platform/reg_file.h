// The text form of the registry store: a whole .reg export file parsed into keys and typed values
// and written back. Pure functions on memory; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

namespace t35::regfile {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct Value {
  std::u16string name;  // empty for the key's default value, written "@"
  RegValue value;
  // The value's line or lines as read (line ends as LF). Format writes them as they stand, so a
  // value that nobody changed keeps its bytes exactly, even bytes that are not UTF-8; SetValue
  // clears it. Empty for a value set since it was read.
  std::string source;
};

struct Key {
  std::string path;  // normalised (see NormalizeKeyPath), UTF-8
  std::vector<Value> values;
};

struct Document {
  std::vector<Key> keys;  // in file order; a key appears once
};

struct ParseError {
  int line = 0;  // 1-based
  std::string message;
};

// Reads UTF-8 (with or without a byte-order mark) and UTF-16LE with a byte-order mark, as written
// by hand or by other tools. Repeated key headers merge; a repeated value name keeps the last.
// Quoted texts decode with Utf8ToUtf16Escaped: bytes that are not UTF-8 and unpaired surrogates
// of UTF-16 files are kept, never replaced. Returns false with `error` filled when any line is
// malformed: nothing is guessed.
bool Parse(std::string_view bytes, Document* doc, ParseError* error);

// Writes UTF-8 without a byte-order mark, LF line ends; values read from a file are written from
// their source lines. A REG_SZ that quoting cannot carry exactly (control characters, no single
// terminating NUL, unpaired surrogates) is written as hex(1):, so Parse(Format(doc)) gives back
// the same types and bytes.
std::string Format(const Document& doc);

// Sets (or adds) the value `name` of `key`; the value is written anew by Format.
void SetValue(Key& key, std::u16string_view name, RegValue value);

// A key path without empty components or control characters; trailing backslashes are dropped.
// Returns false when the path cannot be stored.
bool NormalizeKeyPath(std::string_view path, std::string* normalized);
// A value name can be stored when it holds no control characters and no unpaired surrogates.
bool IsStorableName(std::u16string_view name);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

// Lookups by ASCII-case-insensitive name; null when absent.
const Key* FindKey(const Document& doc, std::string_view path);
Key* FindKey(Document& doc, std::string_view path);
const Value* FindValue(const Key& key, std::u16string_view name);
Value* FindValue(Key& key, std::u16string_view name);

}  // namespace t35::regfile
