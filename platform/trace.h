// The trace writer: one line per message, UTC time first ("2026-12-16T06:40:01.123Z OPC Start"),
// control bytes and backslashes escaped so that a message is always one line; the file rotates
// to "<name>.1" before it would pass a fixed size. All calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace t35 {

// Names the trace file. A relative name lands in the trace directory, chosen once per call:
//   1. the TOLVANE35_TRACE_DIR environment variable, when set and not empty;
//   2. else what the directory resolver (SetTraceDirectoryResolver) gives, when not empty;
//   3. else the current directory.
// The directory is created when missing. Until a name is set, messages go to stderr.
void set_trace_file_name_new(const char* file_name);
// Saves one 8-bit message of `length` bytes as one line (nothing for a null text or a negative
// length). Messages longer than TraceWriter::kMaxMessageBytes are cut, and the line says so.
void save_trace_msg(const char* text, int length);

// printf-style helper used by the driver: formats into an 8-bit text and saves it.
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr const char* kTraceDirVariable = "TOLVANE35_TRACE_DIR";

// Where a product keeps its own trace directory setting (the server reads a registry value):
// called by TraceDirectory when the environment names none; an empty result means none.
// Thread-safe; may be set at any time, typically once at start.
void SetTraceDirectoryResolver(std::function<std::string()> resolve);

// The directory rule of set_trace_file_name_new.
std::filesystem::path TraceDirectory();

// One trace line with its newline: time, a blank, the message with bytes below 0x20, 0x7F and
// '\' written as \xNN and "\\"; other bytes pass unchanged. Trailing NUL bytes (the padding of
// a zero-filled buffer) are dropped; embedded ones are escaped.
std::string FormatTraceLine(FileTime now, std::string_view message);

// The writer behind the two calls, usable on its own (tests give it a fake clock).
class TraceWriter {
 public:
  static constexpr std::size_t kMaxFileBytes = 1u << 20;
  static constexpr std::size_t kMaxMessageBytes = 4096;

  explicit TraceWriter(Clock& clock, std::size_t max_file_bytes = kMaxFileBytes);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Opens `file` for appending (closing the previous one); false when it cannot be opened, and
  // messages then go to stderr.
  bool Open(const std::filesystem::path& file);
  void Write(std::string_view message);
  std::filesystem::path file() const;

 private:
  void RotateLocked();

  Clock& clock_;
  const std::size_t max_file_bytes_;
  mutable std::mutex mu_;
  std::filesystem::path file_;  // guarded by mu_
  int fd_ = -1;                 // guarded by mu_; -1 writes to stderr
  std::size_t size_ = 0;        // guarded by mu_; bytes in the open file
  // guarded by mu_; only a regular file is rotated: renaming a device or pipe that the trace was
  // pointed at (/dev/null, a FIFO to a log collector) would move it away from its users.
  bool rotatable_ = false;
};

}  // namespace t35
