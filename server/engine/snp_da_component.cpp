/*
 * Loads the leading engine tables of one configuration file and serves the results by ID to later
 * look-ups. LoadEngineConfiguration walks the tables in order, and LoadTable pulls rows one at a
 * time and handles each by its table's layout, storing the result in a map. The first failure goes
 * through Report, which passes the same code back, so it ends the whole load. The look-ups read
 * those maps and find nothing until a full load has filled them.
 */
#include "server/engine/snp_da_component.h"

#include <utility>

#include "platform/text.h"
#include "server/config/table_rows.h"
#include "server/config/text_recordset.h"
#include "server/engine/conversion.h"
#include "server/engine/memory_signal.h"

namespace t35 {

namespace {

// Ties the table count to the order of kConfigTables: the load loop stops after this entry, so
// moving it breaks the build.
static_assert(kConfigTables[kEngineTables - 1].layout == RowLayout::kDeviceParameters);

// The row's settings in their fixed order; the first refusal ends the row. Ranges are set only
// where the kind or mode uses them, so fields the row does not set keep their earlier values.
HResult ApplyConversionRow(const ConversionRow& row, t35::Conversion& conversion) {
  conversion.SetKind(row.kind);
  conversion.SetClampMode(row.clamp_mode);
  const auto kind = static_cast<ConversionKind>(row.kind);
  if (kind == ConversionKind::kLinear || kind == ConversionKind::kSquareRoot) {
    if (const HResult hr = conversion.SetEngineeringRange(row.eu_low, row.eu_high); Failed(hr)) {
      return hr;
    }
    // A refusal here comes after the kind, clamp mode and engineering range were set, so a
    // conversion already in use keeps those new values.
    if (const HResult hr = conversion.SetRawRange(row.raw_low, row.raw_high); Failed(hr)) {
      return hr;
    }
  }
  // Tested apart from the kind, so a row of any kind can carry a clamp range.
  if (static_cast<ClampMode>(row.clamp_mode) == ClampMode::kClampRange) {
    return conversion.SetClampRange(row.clamp_low, row.clamp_high);
  }
  return S_OK;
}

}  // namespace

SnpDAComponent::SnpDAComponent(TagFactory make_tag, LoadReporter report, FileOpener& files,
                               Clock& clock)
    : make_tag_(std::move(make_tag)), report_(std::move(report)), files_(files), clock_(clock) {}

HResult SnpDAComponent::LoadEngineConfiguration(const std::string& path, bool incremental) {
  if (incremental) return S_OK;
  // Zeroed before the first table, so tables that a failed load never reaches count 0 rows, not
  // those of the load before.
  row_counts_.fill(0);
  const std::u16string path16 = Utf8ToUtf16(path);
  for (std::size_t table = 0; table < kEngineTables; ++table) {
    if (const HResult hr = LoadTable(table, path16); Failed(hr)) return hr;
  }
  return S_OK;
}

HResult SnpDAComponent::LoadTable(std::size_t table, const std::u16string& path) {
  const ConfigTable& config = kConfigTables[table];
  const std::string name = Utf16ToUtf8(config.name);
  const bool parameters = config.layout == RowLayout::kDeviceParameters;
  // Emptied before the open, so a failed open leaves no old entries. Sets already handed out live
  // on through their shared pointers.
  if (parameters) parameters_.clear();
  if (config.layout == RowLayout::kDigitalAlarmDefinition) digital_alarms_.clear();
  if (config.layout == RowLayout::kLimitAlarmDefinition) limit_alarms_.clear();
  TextRecordset reader(files_);
  HResult hr = reader.Open(config.name, path, 0, 1, 2);
  if (Failed(hr)) {
    return Report(hr, TableMessage(kMsgEngineOpenFailed, name), reader.file_path(), table, 0,
                  std::nullopt);
  }
  std::optional<std::int32_t> row_id;
  for (;;) {
    // Without this reset, a failure in MoveNext or GetRow would be reported with the ID of the row
    // before.
    row_id.reset();
    hr = reader.MoveNext();
    // A code that is neither S_OK nor a failure also ends the loop; it passes the check below and
    // the table counts as loaded.
    if (hr != S_OK) break;
    Variant fields;
    hr = reader.GetRow(1, 0, 0, &fields);
    if (Failed(hr)) break;
    // Counted before the fields are parsed, so a refused row is included: if the third row fails,
    // the count is 3.
    ++row_counts_[table];
    std::string why;
    switch (config.layout) {
      case RowLayout::kConversion: {
        ConversionRow row;
        hr = ReadRow(fields, &row);
        // Leaves only the switch; the check after it then ends the table.
        if (Failed(hr)) break;
        row_id = row.id;
        hr = LoadConversion(row);
        break;
      }
      case RowLayout::kSimulationSignal:
        hr = LoadSignalRow(fields, &row_id, &why);
        break;
      case RowLayout::kDigitalAlarmDefinition:
        hr = LoadDigitalAlarmRow(fields, &row_id);
        break;
      case RowLayout::kLimitAlarmDefinition:
        hr = LoadLimitAlarmRow(fields, &row_id);
        break;
      case RowLayout::kDeviceParameters: {
        DeviceParametersRow row;
        hr = ReadRow(fields, &row);
        if (Failed(hr)) break;
        row_id = row.id;
        parameters_[row.id] = std::make_shared<const PlcModelRows>(ModelRowsOfParameters(row));
        break;
      }
      default:
        break;
    }
    if (Failed(hr)) {
      // Only signal rows fill in a reason; the other layouts fall through to the generic message
      // below the loop.
      if (!why.empty()) {
        return Report(hr, std::move(why), reader.file_path(), table,
                      static_cast<std::size_t>(reader.line_number()), row_id);
      }
      break;
    }
  }
  if (Failed(hr)) {
    return Report(hr, kMsgEngineRowsFailed, reader.file_path(), table,
                  static_cast<std::size_t>(reader.line_number()), row_id);
  }
  reader.Close();
  return S_OK;
}

HResult SnpDAComponent::LoadConversion(const ConversionRow& row) {
  const auto it = conversions_.find(row.id);
  if (it != conversions_.end()) return ApplyConversionRow(row, *it->second);
  auto conversion = std::make_shared<t35::Conversion>();
  // Applied before it enters the map, so a refused row with a new ID leaves no entry behind.
  if (const HResult hr = ApplyConversionRow(row, *conversion); Failed(hr)) return hr;
  conversions_.emplace(row.id, std::move(conversion));
  return S_OK;
}

HResult SnpDAComponent::Report(HResult code, std::string text, const std::string& file,
                               std::size_t table, std::size_t line,
                               std::optional<std::int32_t> row_id) const {
  if (report_) {
    LoadMessage message;
    message.code = code;
    message.text = std::move(text);
    message.file = file;
    message.table = Utf16ToUtf8(kConfigTables[table].name);
    message.line = line;
    message.row_id = row_id;
    report_(message);
  }
  return code;
}

HResult SnpDAComponent::GetDeviceParameters(std::int32_t id,
                                            std::shared_ptr<const PlcModelRows>* out) const {
  if (out == nullptr) return E_INVALIDARG;
  *out = DeviceParameters(id);
  // For an unknown ID the caller's pointer has already been overwritten with null.
  return *out != nullptr ? S_OK : E_FAIL;
}

std::shared_ptr<const PlcModelRows> SnpDAComponent::DeviceParameters(std::int32_t id) const {
  const auto it = parameters_.find(id);
  return it != parameters_.end() ? it->second : nullptr;
}

std::shared_ptr<ValueConversion> SnpDAComponent::Conversion(std::int32_t id) const {
  const auto it = conversions_.find(id);
  return it != conversions_.end() ? it->second : nullptr;
}

// Each call makes a separate signal that enters no map, so a load neither finds nor changes it.
std::shared_ptr<SimulationSignal> SnpDAComponent::NewMemorySignal() const {
  return std::make_shared<MemorySignal>(clock_.Now());
}

std::unique_ptr<AddressSpaceComponent> SnpDAComponent::CreateAddressSpaceComponent(
    AddressSpace& space) {
  return std::make_unique<DBExchange>(space, *this, make_tag_, report_, files_);
}

}  // namespace t35
