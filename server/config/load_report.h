// What a configuration load tells its user besides its result code: one message per failure or
// warning, naming the file, the table, the file line and the row ID, so that a user with a
// broken file learns where it is broken. The loaders take a reporter when they are constructed
// and call it on their loading thread; the result codes they return stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hresult.h"

namespace t35 {

struct LoadMessage {
  HResult code = S_OK;   // the load's result for a failure; S_OK for a warning
  std::string text;      // the exact message, e.g. "Failed loading rows in DBExchange."
  std::string file;      // the configuration text file, as opened; empty when none was opened
  std::string table;     // "Folders"
  std::size_t line = 0;  // the file line of the row (or of the failing read); 0 when none
  std::optional<std::int32_t> row_id;  // column 0 of the row, when a row was read
  bool warning = false;                // the row loaded, but may not do what its writer meant

  // One line: `plant.txt:57: table "Folders", row 12: Failed to find recursive parent in
  // DBExchange. (E_INVALIDARG 0x80070057)`. The line, the row and the code are left out when
  // absent (a warning carries no code); a warning says "warning: " before its text.
  std::string Describe() const;
};

using LoadReporter = std::function<void(const LoadMessage&)>;

// `format` with its "%s" replaced by `table` ("Failed opening loader for "%s" in DBExchange.").
std::string TableMessage(std::string_view format, std::string_view table);

// Writes each message's Describe() line to the trace.
LoadReporter TraceLoadReporter();

}  // namespace t35
