// Fuzzes the configuration reader and the row records over arbitrary file bytes.
// Byte 0 chooses: bit 0 section mode (table Ports) or every line a row; bits 1-3 the size of
// each file read (1..8 bytes, or whole chunks); bits 4-7 which read fails (0: none).
// The rest is the file. It is also cut into lines at every CR and LF and written again with
// CR LF, LF and CR line ends: the three files must read alike.
#include "server/config/text_recordset.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"
#include "server/config/data_item_model.h"
#include "server/config/plc_models.h"
#include "server/config/table_rows.h"

namespace {

constexpr char kFile[] = "/f.txt";
constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr std::string_view kBom = "\xFF\xFE";

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void UseRow(const t35::Variant& row) {
  for (const t35::Variant& field : row.array().elements) {
    Check(field.is_empty() ||
          (field.vt() == t35::VT_BSTR && field.bstr().size() <= t35::kMaxField));
  }
  t35::DataItemRow item;
  Check(t35::Succeeded(t35::ReadRow(row, &item)));
  t35::ItemAccessRights(item);
  t35::ItemRegisterCount(item);
  t35::ItemDeviceType(item);
  t35::ParseInitialValueList(item.initial_value, item.array_lower_bound, item.array_count);
  t35::PortRow port;
  Check(t35::Succeeded(t35::ReadRow(row, &port)));
  Check(port.name.size() <= t35::kName50);
  t35::NormalizeSerialDeviceName(port.device_name);
  t35::DeviceRow device;
  Check(t35::Succeeded(t35::ReadRow(row, &device)));
  t35::DeviceRowWarning(device);
  t35::DeviceParametersRow parameters;
  Check(t35::Succeeded(t35::ReadRow(row, &parameters)));
  t35::ModelRowsOfParameters(parameters);
  t35::ModelRowsForCode(port.id);
}

using Field = std::optional<std::u16string>;    // nullopt: an unquoted empty field
using Row = std::optional<std::vector<Field>>;  // nullopt: GetRow failed

// Everything a table reading shows its caller.
struct Reading {
  t35::HResult open = t35::S_OK;
  t35::HResult end = t35::S_OK;  // what MoveNext gave after the last row
  t35::RecordsetFault fault = t35::RecordsetFault::kNone;
  std::uint64_t line = 0;
  std::vector<Row> rows;
  bool operator==(const Reading&) const = default;
};

Reading Read(t35::FakeFileOpener& files, bool section, std::size_t file_size) {
  t35::TextRecordset rs(files);
  Reading out;
  out.open = section ? rs.Open(u"Ports", u"/f.mdb") : rs.Open(u"/f", u"");
  Check(out.open == t35::S_OK || out.open == t35::E_FAIL);
  if (t35::Succeeded(out.open)) {
    while ((out.end = rs.MoveNext()) == t35::S_OK) {
      Check(out.rows.size() < file_size);  // every row costs at least one byte
      t35::Variant row;
      const t35::HResult got = rs.GetRow(1, 0, 0, &row);
      Check(got == t35::S_OK || got == t35::E_FAIL);
      Row& fields = out.rows.emplace_back();
      if (got != t35::S_OK) continue;
      UseRow(row);
      fields.emplace();
      for (const t35::Variant& f : row.array().elements) {
        fields->push_back(f.is_empty() ? Field() : Field(f.bstr()));
      }
    }
    Check(out.end == t35::S_FALSE || out.end == t35::E_FAIL);
    Check(rs.MoveNext() == out.end);
  }
  out.fault = rs.fault();
  out.line = rs.line_number();
  return out;
}

// `file` cut into lines at every CR and LF (so CR LF leaves an empty line between) and written
// again with `line_end` after every line. In a UTF-16 file (FF FE first) the characters are
// code units, and a lone last byte is dropped.
std::string WithLineEnds(std::string_view file, std::u16string_view line_end) {
  const bool utf16 = file.substr(0, kBom.size()) == kBom;
  std::string out;
  auto put = [&](char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    if (utf16) out.push_back(static_cast<char>(c >> 8));
  };
  std::size_t i = 0;
  if (utf16) {
    out += kBom;
    i = kBom.size();
  }
  const std::size_t unit = utf16 ? 2 : 1;
  for (; i + unit <= file.size(); i += unit) {
    const auto lo = static_cast<unsigned char>(file[i]);
    const auto c =
        static_cast<char16_t>(utf16 ? lo | (static_cast<unsigned char>(file[i + 1]) << 8) : lo);
    if (c == kCr || c == kLf) {
      for (char16_t e : line_end) put(e);
    } else {
      put(c);
    }
  }
  for (char16_t e : line_end) put(e);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool section = (mode & 1) != 0;
  const std::size_t read_size = (mode >> 1) & 7;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

  t35::FakeFileOpener files;
  files.Add(kFile, file);
  if (read_size != 0) files.set_max_read(read_size);
  files.set_fail_read_at(mode >> 4);
  Read(files, section, file.size());

  std::optional<Reading> first;
  for (std::u16string_view line_end : {u"\r\n", u"\n", u"\r"}) {
    const std::string form = WithLineEnds(file, line_end);
    t35::FakeFileOpener form_files;
    form_files.Add(kFile, form);
    if (read_size != 0) form_files.set_max_read(read_size);
    const Reading got = Read(form_files, section, form.size());
    if (!first) {
      first = got;
    } else {
      Check(got == *first);
    }
  }
  return 0;
}
