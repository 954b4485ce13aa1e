// tolvane35ctl rows FILE TABLE [--json]: the rows of one table of a configuration file, as the
// server's reader sees them. FILE is taken as the configured path is (extension -> ".txt").
// Plain output writes a row's fields separated by tabs, with control bytes (a tab or NUL inside a
// field among them) as \xNN, so that every field shows whole on its line. Backslashes stay as
// they are: device paths written the Windows way read as written.
// Rows that load but are suspect (a device's SNP ID longer than the wire carries) are named on
// stderr as warnings; they change neither the output nor the exit status.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/text.h"
#include "server/config/table_rows.h"
#include "server/config/text_recordset.h"
#include "tools/tolvane35ctl/ctl_commands.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// Control bytes as \xNN; every other byte (UTF-8 included) as it is.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < kFirstPrintable || b == kDelete) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

// One row: JSON array of strings and nulls, or the escaped fields separated by tabs.
std::string FormatRow(const Variant& row, bool json) {
  std::string out = json ? "[" : "";
  bool first = true;
  for (const Variant& field : row.array().elements) {
    if (!first) out += json ? ", " : "\t";
    first = false;
    if (json) {
      out += field.is_empty() ? "null" : JsonString(field.bstr_utf8());
    } else if (!field.is_empty()) {
      out += Escaped(field.bstr_utf8());
    }
  }
  return json ? out + "]" : out;
}

// The layout of the table the reader opens for `table` (its section name is upper-cased), if the
// server reads such a table.
const ConfigTable* FindTable(const std::string& table) {
  const std::u16string upper = AsciiUpper(Utf8ToUtf16(table));
  for (const ConfigTable& t : kConfigTables) {
    if (AsciiUpper(t.name) == upper) return &t;
  }
  return nullptr;
}

// The warning about the current row, or empty.
std::string RowWarning(const ConfigTable* layout, const Variant& row) {
  if (layout == nullptr || layout->layout != RowLayout::kDevice) return {};
  DeviceRow device;
  if (Failed(ReadRow(row, &device))) return {};
  return DeviceRowWarning(device);
}

}  // namespace

int RunRows(const Args& args) {
  bool json = false;
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: tolvane35ctl rows FILE TABLE [--json]\n");
    return kExitUsage;
  }
  const std::string& table = positional[1];
  const ConfigTable* layout = FindTable(table);

  // Rows are written as they are read, so that a table of any size needs no more memory.
  if (json) std::printf("{\"table\": %s, \"rows\": [", JsonString(table).c_str());
  TextRecordset rs;
  HResult hr = rs.Open(Utf8ToUtf16(table), Utf8ToUtf16(positional[0]));
  bool first = true;
  while (Succeeded(hr) && (hr = rs.MoveNext()) == S_OK) {
    Variant row;
    hr = rs.GetRow(1, 0, 0, &row);
    if (Failed(hr)) break;
    const std::string warning = RowWarning(layout, row);
    if (!warning.empty()) {
      std::fprintf(stderr, "tolvane35ctl rows: warning: %s\n",
                   Escaped(rs.DescribeLine(table) + ": " + warning).c_str());
    }
    const std::string line = FormatRow(row, json);
    if (json) {
      std::printf("%s\n  %s", first ? "" : ",", line.c_str());
    } else {
      std::printf("%s\n", line.c_str());
    }
    first = false;
  }
  const HResult result = Failed(hr) ? hr : S_OK;
  const std::string message =
      Failed(result) ? rs.DescribeFault(table) + " (" + FormatHResult(result) + ")" : "";
  if (json) {
    std::printf("%s], \"result\": \"%s\"", first ? "" : "\n", FormatHResult(result).c_str());
    if (Failed(result)) std::printf(", \"error\": %s", JsonString(message).c_str());
    std::printf("}\n");
  }
  if (Failed(result)) {
    std::fprintf(stderr, "tolvane35ctl rows: %s\n", message.c_str());
    return kExitFailed;
  }
  return 0;
}

}  // namespace t35::ctl
