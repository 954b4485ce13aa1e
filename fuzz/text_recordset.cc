// Fuzzes the configuration reader and the row records over arbitrary file bytes.
// Byte 0 chooses: bit 0 section mode (table Ports) or every line a row; bits 1-3 the size of
// each file read (1..8 bytes, or whole chunks); bits 4-7 which read fails (0: none).
#include "server/config/text_recordset.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_reader.h"
#include "server/config/data_item_model.h"
#include "server/config/plc_models.h"
#include "server/config/table_rows.h"

namespace {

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
  t35::DeviceParametersRow parameters;
  Check(t35::Succeeded(t35::ReadRow(row, &parameters)));
  t35::ModelRowsOfParameters(parameters);
  t35::ModelRowsForCode(port.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  t35::FakeFileOpener files;
  files.Add("/f.txt", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::size_t read_size = (mode >> 1) & 7;
  if (read_size != 0) files.set_max_read(read_size);
  files.set_fail_read_at(mode >> 4);

  t35::TextRecordset rs(files);
  const bool section = (mode & 1) != 0;
  const t35::HResult open = section ? rs.Open(u"Ports", u"/f.mdb") : rs.Open(u"/f", u"");
  Check(open == t35::S_OK || open == t35::E_FAIL);
  if (t35::Failed(open)) return 0;
  t35::HResult hr;
  std::uint64_t rows = 0;
  while ((hr = rs.MoveNext()) == t35::S_OK) {
    Check(++rows <= size);  // every row costs at least one byte
    t35::Variant row;
    const t35::HResult got = rs.GetRow(1, 0, 0, &row);
    Check(got == t35::S_OK || got == t35::E_FAIL);
    if (got == t35::S_OK) UseRow(row);
  }
  Check(hr == t35::S_FALSE || hr == t35::E_FAIL);
  Check(rs.MoveNext() == hr);
  return 0;
}
