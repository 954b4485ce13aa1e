#include "server/config/load_report.h"

#include "platform/trace.h"

namespace t35 {

std::string LoadMessage::Describe() const {
  std::string out = file.empty() ? std::string("(no file)") : file;
  if (line != 0) out += ":" + std::to_string(line);
  out += ": table \"" + table + "\"";
  if (row_id.has_value()) out += ", row " + std::to_string(*row_id);
  out += ": ";
  if (warning) out += "warning: ";
  out += text;
  if (!warning) {
    const std::string name = HResultName(code);
    const std::string hex = FormatHResult(code);
    out += " (" + (name == hex ? hex : name + " " + hex) + ")";
  }
  return out;
}

LoadReporter TraceLoadReporter() {
  return [](const LoadMessage& message) { TraceF("%s", message.Describe().c_str()); };
}

}  // namespace t35
