/*
 * Builds the text of load messages: one printable line per message, a table name filled into a
 * message format, and a reporter that sends each line to the trace.
 */
#include "server/config/load_report.h"

#include "platform/trace.h"

namespace t35 {

// Built by appending: gcc -O3 warns falsely on a literal prefixed to a std::string.
std::string LoadMessage::Describe() const {
  std::string out = file.empty() ? std::string("(no file)") : file;
  if (line != 0) out.append(":").append(std::to_string(line));
  out.append(": table \"").append(table).append("\"");
  if (row_id.has_value()) out.append(", row ").append(std::to_string(*row_id));
  out.append(": ");
  if (warning) out.append("warning: ");
  out.append(text);
  if (!warning) {
    const std::string name = HResultName(code);
    const std::string hex = FormatHResult(code);
    out.append(" (");
    // A code whose name equals its hex text is printed once, not twice.
    if (name != hex) out.append(name).append(" ");
    out.append(hex).append(")");
  }
  return out;
}

std::string TableMessage(std::string_view format, std::string_view table) {
  // Only the first "%s" is replaced, by plain search, so other percent signs stay as they are.
  const std::size_t at = format.find("%s");
  if (at == std::string_view::npos) return std::string(format);
  std::string text(format.substr(0, at));
  text.append(table).append(format.substr(at + 2));
  return text;
}

LoadReporter TraceLoadReporter() {
  return [](const LoadMessage& message) { TraceF("%s", message.Describe().c_str()); };
}

}  // namespace t35
