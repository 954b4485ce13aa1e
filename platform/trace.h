// The trace writer: one line per message, UTC time first, in a trace directory chosen by the
// "TraceDirectory" setting or the TOLVANE35_TRACE_DIR environment variable; rotated so that it
// never grows past a fixed size. All calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace t35 {

// Names the trace file (a bare name such as "WCETolvane35.tbl" lands in the trace directory).
void set_trace_file_name_new(const char* file_name);
// Saves one 8-bit message of `length` bytes as one line.
void save_trace_msg(const char* text, int length);

// printf-style helper used by the driver: formats into an 8-bit text and saves it.
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace t35
