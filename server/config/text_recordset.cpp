/*
 * Reads a configuration text file line by line and splits the current line into a row of variants.
 * Open positions the file, MoveNext steps to the next line, GetRow splits that line, and Close
 * releases the file. Underneath, ReadLine builds on ReadChar and ReadChar on ReadByte, which
 * refills a chunk buffer. The methods are tied together by state_, by has_line_, which says
 * whether a current line exists, and by fault_, which DescribeFault turns into a sentence.
 */
#include "server/config/text_recordset.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/text.h"

namespace t35 {
namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr char16_t kQuote = u'"';
constexpr char16_t kComma = u',';
constexpr char16_t kSectionMark = u'#';
constexpr std::uint8_t kBom0 = 0xFF;
constexpr std::uint8_t kBom1 = 0xFE;

}  // namespace

// A dot counts as the start of an extension only after the last separator. "conf\plant.cfg"
// becomes "conf/plant.txt", while "a.b\plant" keeps its folder name and becomes "a.b/plant.txt".
std::string ConfigTextPath(std::string_view configured) {
  const std::size_t dot = configured.rfind('.');
  const std::size_t sep = configured.find_last_of("\\/");
  const bool has_extension =
      dot != std::string_view::npos && (sep == std::string_view::npos || sep < dot);
  std::string path(has_extension ? configured.substr(0, dot) : configured);
  path += ".txt";
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

TextRecordset::TextRecordset(FileOpener& files) : files_(files) {}

// Moves an open recordset to kFailed, so later MoveNext calls return E_FAIL without reading on and
// the first fault stays recorded. Dropping the current line makes GetRow refuse as well. The
// result is handed back so that callers can return it directly.
HResult TextRecordset::Fail(RecordsetFault fault, HResult hr) {
  fault_ = fault;
  if (state_ == State::kOpen) state_ = State::kFailed;
  has_line_ = false;
  return hr;
}

// Resets all reading state first, so the same object can be opened again for another table. With a
// path, `table` names a section inside that file; with an empty path, `table` is itself the file
// path and the whole file is read. The three integers are ignored.
HResult TextRecordset::Open(std::u16string_view table, std::u16string_view path, std::int32_t,
                            std::int32_t, std::int32_t) {
  file_.reset();
  state_ = State::kClosed;
  fault_ = RecordsetFault::kNone;
  has_line_ = false;
  line_number_ = 0;
  line_len_ = 0;
  chunk_pos_ = chunk_len_ = 0;
  eof_ = false;
  utf16_ = false;
  after_cr_ = false;

  section_mode_ = !path.empty();
  file_path_ = ConfigTextPath(Utf16ToUtf8(section_mode_ ? path : table));
  if (Failed(files_.OpenForRead(file_path_, &file_))) {
    file_.reset();
    fault_ = RecordsetFault::kCannotOpen;
    return E_HANDLE;
  }
  // Set before the first read, because Fail only turns kOpen into kFailed.
  state_ = State::kOpen;

  // Probe for the byte-order mark; without one the probed bytes are the start of the first line.
  while (chunk_len_ < 2) {
    // A read may deliver a single byte, so the loop continues until two bytes are in or the file
    // ends. Later bytes are appended behind the earlier ones.
    std::size_t got = 0;
    if (Failed(file_->Read(chunk_.data() + chunk_len_, kChunkBytes - chunk_len_, &got))) {
      return Fail(RecordsetFault::kReadError, E_FAIL);
    }
    if (got == 0) {
      eof_ = true;
      break;
    }
    chunk_len_ += got;
  }
  utf16_ = chunk_len_ >= 2 && chunk_[0] == kBom0 && chunk_[1] == kBom1;
  chunk_pos_ = utf16_ ? 2 : 0;

  if (!section_mode_) return S_OK;

  // Only the table name is raised to upper case, not the line from the file, so the header in the
  // file must already be in upper case.
  const std::u16string header = AsciiUpper(table);
  for (;;) {
    // Lines before the section are read in full too, so one that is over the length limit fails
    // the Open even though it belongs to another table.
    const HResult hr = ReadLine();
    if (hr == S_FALSE) return Fail(RecordsetFault::kNoSection, E_FAIL);
    if (Failed(hr)) return hr;
    if (LineIsHeader(header)) break;
  }
  // The caption line. A failure here is remembered and answered by the next MoveNext.
  ReadLine();
  // The caption is still the current line here, so a caller must call MoveNext before the first
  // GetRow.
  return S_OK;
}

// The length must match exactly, so "#PORTS" with a trailing blank is no header for PORTS. Testing
// it first also keeps the comparison within the current line.
bool TextRecordset::LineIsHeader(std::u16string_view upper_table) const {
  return line_len_ == upper_table.size() + 1 && line_[0] == kSectionMark &&
         std::equal(upper_table.begin(), upper_table.end(), line_.begin() + 1);
}

HResult TextRecordset::ReadByte(std::uint8_t* b) {
  // Refills only when the chunk is used up. Once the end has been seen, eof_ answers further calls
  // without touching the file.
  if (chunk_pos_ == chunk_len_) {
    if (eof_) return S_FALSE;
    std::size_t got = 0;
    if (Failed(file_->Read(chunk_.data(), kChunkBytes, &got))) return E_FAIL;
    if (got == 0) {
      eof_ = true;
      return S_FALSE;
    }
    chunk_pos_ = 0;
    chunk_len_ = got;
  }
  *b = chunk_[chunk_pos_++];
  return S_OK;
}

// Without a byte-order mark each byte becomes the character of the same value, so 0xE9 gives
// U+00E9. With one, the low byte comes first: 0x41 0x00 gives 'A'.
HResult TextRecordset::ReadChar(char16_t* c) {
  std::uint8_t lo = 0;
  HResult hr = ReadByte(&lo);
  if (hr != S_OK) return hr;
  if (!utf16_) {
    *c = lo;
    return S_OK;
  }
  std::uint8_t hi = 0;
  hr = ReadByte(&hi);  // a lone last byte is an incomplete unit: the end of the file
  if (hr != S_OK) return hr;
  *c = static_cast<char16_t>(lo | (hi << 8));
  return S_OK;
}

HResult TextRecordset::ReadLine() {
  // Counted before reading, so that a fault names the line on which it occurred.
  ++line_number_;
  has_line_ = false;
  line_len_ = 0;
  const std::size_t limit = utf16_ ? kMaxLine16 : kMaxLine8;
  for (;;) {
    char16_t c = 0;
    const HResult hr = ReadChar(&c);
    if (hr == S_FALSE) return S_FALSE;  // an unterminated last line is lost
    if (Failed(hr)) return Fail(RecordsetFault::kReadError, E_FAIL);
    // The LF of a CR LF pair belongs to the line end before it. It is dropped here, as the first
    // character of the next line, so that no look-ahead is needed across a chunk boundary.
    const bool lf_of_cr_lf = c == kLf && after_cr_;
    // Updated for the dropped LF as well. In CR LF LF the first LF is swallowed and the second
    // ends an empty line.
    after_cr_ = c == kCr;
    if (lf_of_cr_lf) continue;
    if (c == kCr || c == kLf) {
      // The terminator may land at index `limit`, so line_ needs one element more than the longest
      // line.
      line_[line_len_] = 0;
      has_line_ = true;
      return S_OK;
    }
    // Tested after the line end, so a line of exactly `limit` characters is accepted.
    if (line_len_ == limit) return Fail(RecordsetFault::kLineTooLong, E_FAIL);
    line_[line_len_++] = c;
  }
}

// S_OK means a new current line, S_FALSE the end of the table, which is repeated on further calls.
// An empty line is a row too, with one empty field.
HResult TextRecordset::MoveNext() {
  switch (state_) {
    case State::kClosed:
      fault_ = RecordsetFault::kNotOpen;
      return E_FAIL;
    case State::kEnded:
      return S_FALSE;
    case State::kFailed:
      return E_FAIL;
    case State::kOpen:
      break;
  }
  const HResult hr = ReadLine();
  // A leading '#' ends the table only in section mode; when the whole file is the table, it is
  // ordinary data.
  if (hr == S_FALSE || (hr == S_OK && section_mode_ && line_len_ > 0 && line_[0] == kSectionMark)) {
    state_ = State::kEnded;
    has_line_ = false;
    return S_FALSE;
  }
  return hr;
}

// Works in two passes over the current line: the first counts the fields, the second fills them.
// Both must treat quotes alike or the count would not fit. For example, 1,"a,b", has two commas
// outside quotes and so three fields: 1, then a,b and an empty one.
HResult TextRecordset::GetRow(std::int32_t, std::int32_t, std::int32_t, Variant* out) {
  if (state_ != State::kOpen || !has_line_) {
    fault_ = RecordsetFault::kNotOpen;
    return E_FAIL;
  }
  const std::u16string_view line(line_.data(), line_len_);

  // Every quote toggles the quoted state, whether it is stored or not.
  std::size_t count = 1;
  bool in_quotes = false;
  for (char16_t c : line) {
    if (c == kQuote) in_quotes = !in_quotes;
    if (c == kComma && !in_quotes) ++count;
  }

  SafeArray row;
  row.element_type = VT_VARIANT;
  row.lower_bound = 0;
  try {
    row.elements.resize(count);
  } catch (const std::bad_alloc&) {
    fault_ = RecordsetFault::kOutOfMemory;
    return E_OUTOFMEMORY;
  }

  std::size_t i = 0;
  std::u16string text;
  text.reserve(kMaxField);
  for (std::size_t field = 0; field < count; ++field) {
    text.clear();
    const bool quoted = i < line.size() && line[i] == kQuote;
    in_quotes = quoted;
    if (quoted) ++i;
    for (; i < line.size(); ++i) {
      const char16_t c = line[i];
      if (c == kComma && !in_quotes) break;
      if (c == kQuote) {
        // A quote inside a quoted stretch ends it unseen; outside one it is stored and opens one.
        const bool store = !in_quotes;
        // A doubled quote therefore yields one: in "a""b" the second quote closes unseen, the
        // third is stored and reopens, and the result is a"b.
        in_quotes = !in_quotes;
        if (!store) continue;
      }
      if (text.size() == kMaxField) {
        // Set without Fail, so state_ stays open and MoveNext can go on to the next row. `*out`
        // has not been written yet.
        fault_ = RecordsetFault::kFieldTooLong;
        return E_FAIL;
      }
      text.push_back(c);
    }
    if (i < line.size()) ++i;  // the comma
    // A quoted empty field becomes an empty string, while an unquoted one keeps its default
    // Variant.
    if (!text.empty() || quoted) row.elements[field] = Variant::Str(text);
  }
  *out = Variant::Array(std::move(row));
  return S_OK;
}

// Tests the file rather than state_, so a recordset that has ended or failed can still be closed.
// The fault, path and line number survive for the Describe methods.
HResult TextRecordset::Close() {
  if (!file_) {
    fault_ = RecordsetFault::kNotOpen;
    return E_FAIL;
  }
  file_.reset();
  state_ = State::kClosed;
  has_line_ = false;
  return S_OK;
}

// The number counts from the start of the file, not of the section, so it matches what a text
// editor shows.
std::string TextRecordset::DescribeLine(std::string_view table) const {
  return file_path_ + ": table " + std::string(table) + ": line " + std::to_string(line_number_);
}

std::string TextRecordset::DescribeFault(std::string_view table) const {
  std::string where = file_path_ + ": table " + std::string(table) + ": ";
  const std::string line = "line " + std::to_string(line_number_);
  switch (fault_) {
    case RecordsetFault::kNone:
      return where + "no fault";
    case RecordsetFault::kCannotOpen:
      // Leaves the table out, since no table of the file was reached.
      return file_path_ + ": cannot open the configuration file";
    case RecordsetFault::kNoSection:
      return where + "no section #" + AsciiUpper(table);
    case RecordsetFault::kReadError:
      return where + "read error at " + line;
    case RecordsetFault::kLineTooLong:
      // Chooses the limit by the same flag as ReadLine, so the message names the limit that was
      // applied.
      return where + line + " longer than " + std::to_string(utf16_ ? kMaxLine16 : kMaxLine8) +
             " characters";
    case RecordsetFault::kFieldTooLong:
      return where + line + ": a field longer than " + std::to_string(kMaxField) + " characters";
    case RecordsetFault::kNotOpen:
      return where + "no open file or no current row";
    case RecordsetFault::kOutOfMemory:
      return where + line + ": out of memory";
  }
  return where;
}

}  // namespace t35
