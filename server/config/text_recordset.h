// TextRecordset: reads one table (a section "#NAME") of the configuration text file row by row,
// each row as an array of field values. It streams: one 128-byte chunk and one line in memory.
// Lines end in CR LF (as the configuration tools write them), LF alone (as Linux editors write
// them) or CR alone, in any mix; an 8-bit file and a UTF-16 file follow the same rule.
// One thread at a time uses a recordset; it takes no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_reader.h"
#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// Line and field limits of the file format, in characters (bytes of an 8-bit file, code units
// of a UTF-16 file).
inline constexpr std::size_t kLineBufferBytes = 4096;
inline constexpr std::size_t kMaxLine8 = kLineBufferBytes - 1;       // 4095
inline constexpr std::size_t kMaxLine16 = kLineBufferBytes / 2 - 1;  // 2047
inline constexpr std::size_t kMaxField = 248;
inline constexpr std::size_t kChunkBytes = 128;

// The file a configured path names: its extension (from the last '.' after the last separator)
// is replaced by ".txt", or ".txt" is appended. Both '\' and '/' separate directories, so a '.'
// in a directory name is no extension. Backslashes are then turned into '/', so that a path
// written the Windows way ("\cfg\plant.mdb") opens "/cfg/plant.txt".
std::string ConfigTextPath(std::string_view configured);

// Why the last operation failed, for messages; the result codes stay those of the operations.
enum class RecordsetFault {
  kNone,
  kCannotOpen,    // E_HANDLE from Open
  kNoSection,     // the header line was not found
  kReadError,     // the file could not be read
  kLineTooLong,   // a line over kMaxLine8 / kMaxLine16 characters
  kFieldTooLong,  // GetRow: a field over kMaxField characters
  kNotOpen,       // an operation that needs an open file or a current line
  kOutOfMemory,   // GetRow could not create the array
};

class TextRecordset {
 public:
  explicit TextRecordset(FileOpener& files = PosixFileOpener::Instance());
  TextRecordset(const TextRecordset&) = delete;
  TextRecordset& operator=(const TextRecordset&) = delete;

  // Opens the file of `path` (see ConfigTextPath) and positions on the caption line of the
  // section "#" + upper-cased `table`. An empty `path` opens the file named by `table` itself,
  // and then every line is a row. The last three arguments are accepted and ignored.
  // S_OK; E_HANDLE when the file cannot be opened; E_FAIL when the section is missing, a line
  // is too long or a read fails.
  HResult Open(std::u16string_view table, std::u16string_view path, std::int32_t cursor_type = 0,
               std::int32_t lock_type = 1, std::int32_t options = 2);
  // S_OK with the next row in the line buffer; S_FALSE at the end of the table (a line starting
  // with '#', or the end of the file; an unterminated last line is not a row); E_FAIL on a read
  // error or an over-long line. After S_FALSE or a failure it keeps answering the same.
  HResult MoveNext();
  // The current line as an array of VT_EMPTY (unquoted empty field) and VT_BSTR values, lower
  // bound 0. The first three arguments are ignored. E_FAIL when there is no current line or a
  // field is longer than kMaxField characters; E_OUTOFMEMORY when the array cannot be made.
  HResult GetRow(std::int32_t rows, std::int32_t start, std::int32_t fields, Variant* out);
  // S_OK after closing; E_FAIL when no file is open.
  HResult Close();
  // Every other operation of the recordset interface.
  static HResult Unsupported() { return E_NOTIMPL; }

  // 1-based number of the file line last read (or failing); 0 before the first line.
  std::uint64_t line_number() const { return line_number_; }
  RecordsetFault fault() const { return fault_; }
  const std::string& file_path() const { return file_path_; }
  bool utf16() const { return utf16_; }
  // One-line description of the last failure, naming the file, the table and the line:
  // "plant.txt: table DataItems: line 4213 longer than 4095 characters".
  std::string DescribeFault(std::string_view table) const;
  // Where the line last read is, for messages about its row: "plant.txt: table Devices: line 12".
  std::string DescribeLine(std::string_view table) const;

 private:
  enum class State { kClosed, kOpen, kEnded, kFailed };

  HResult Fail(RecordsetFault fault, HResult hr);
  // S_OK with the byte in *b; S_FALSE at the end of the file; E_FAIL on a read error.
  HResult ReadByte(std::uint8_t* b);
  // S_OK with one character (a byte, or a little-endian code unit) in *c.
  HResult ReadChar(char16_t* c);
  // Reads one line into line_, without its line end; S_OK, S_FALSE at the end of the file, E_FAIL.
  HResult ReadLine();
  bool LineIsHeader(std::u16string_view upper_table) const;

  FileOpener& files_;
  std::unique_ptr<FileReader> file_;
  std::string file_path_;
  bool section_mode_ = false;
  bool utf16_ = false;
  State state_ = State::kClosed;
  RecordsetFault fault_ = RecordsetFault::kNone;
  bool has_line_ = false;
  std::uint64_t line_number_ = 0;

  std::array<std::uint8_t, kChunkBytes> chunk_{};
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  bool eof_ = false;

  // One character per element (8-bit files widen each byte); line_len_ excludes the terminator.
  std::array<char16_t, kLineBufferBytes> line_{};
  std::size_t line_len_ = 0;
  // The last line ended at a CR: an LF read next completes that line end.
  bool after_cr_ = false;
};

}  // namespace t35
