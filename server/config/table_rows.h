// Row records of the address-space tables, of Conversions and of DeviceParameters: one zero-filled
// record per row layout, filled column by column from a TextRecordset row, plus the list of tables
// in the order the server reads them. Pure data and functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// Text capacities, in characters.
inline constexpr std::size_t kName50 = 50;
inline constexpr std::size_t kName51 = 51;
inline constexpr std::size_t kText255 = 255;
inline constexpr std::size_t kText256 = 256;

// Template1FoldersRoot, Template2FoldersRoot.
struct TemplateRootRow {
  static constexpr std::size_t kColumns = 5;
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 51
  std::int32_t node_value = 0;
  std::u16string unused4;  // 255
};

// Template1Folders, Template2Folders.
struct TemplateFolderRow {
  static constexpr std::size_t kColumns = 6;
  std::int32_t id = 0;
  std::int32_t root_id = 0;    // used when parent_id is 0
  std::int32_t parent_id = 0;  // parent template folder; 0 none
  std::u16string name;         // 51
  std::int32_t node_value = 0;
  bool simulated = false;
};

// Ports.
struct PortRow {
  static constexpr std::size_t kColumns = 15;
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 50
  std::int32_t node_value = 0;
  bool simulated = false;
  std::int32_t interval_timing = 0;
  // As written; NormalizeSerialDeviceName gives the name to open. Kept up to 255 characters so
  // that long device paths (/dev/serial/by-id/...) survive.
  std::u16string device_name;
  std::int32_t baud_rate = 0;
  std::uint8_t byte_size = 0;
  bool outx_cts_flow = false;
  bool parity_checking = false;
  std::uint8_t parity_scheme = 0;
  std::uint8_t rts_control = 0;
  std::uint8_t stop_bits = 0;
  std::uint16_t protocol_mode = 0;  // 0 SNP, other SNP-X
};

// Devices.
struct DeviceRow {
  static constexpr std::size_t kColumns = 20;
  std::int32_t id = 0;
  std::int32_t port_id = 0;
  std::u16string name;  // 51
  std::int32_t node_value = 0;
  bool simulated = false;
  std::uint8_t unused5 = 0;
  std::int32_t model_code = 0;
  std::int32_t parameters_id = 0;  // 0 means parameter set 2
  std::int32_t read_timeout_ms = 0;
  std::int32_t write_timeout_ms = 0;
  std::int32_t failures_to_suspend = 0;
  std::int32_t suspend_ms = 0;
  std::uint16_t bit_gap = 0;
  std::uint16_t word_gap = 0;
  bool template1_bound = false;
  std::int32_t template1_root_id = 0;
  bool template2_bound = false;
  std::int32_t template2_root_id = 0;
  std::uint16_t template2_base_address = 0;
  std::u16string snp_id;  // 51
};

// Folders.
struct FolderRow {
  static constexpr std::size_t kColumns = 11;
  std::int32_t id = 0;
  std::int32_t device_id = 0;  // used when parent_id is 0
  std::int32_t parent_id = 0;  // 0 none
  std::u16string name;         // 51
  std::int32_t node_value = 0;
  bool simulated = false;
  bool template1_bound = false;
  std::int32_t template1_root_id = 0;
  bool template2_bound = false;
  std::int32_t template2_root_id = 0;
  std::uint16_t template2_base_address = 0;
};

// DataItemsRoot, DataItems and the four template data-item tables.
struct DataItemRow {
  static constexpr std::size_t kColumns = 38;
  std::int32_t id = 0;
  std::int32_t parent_id = 0;
  std::u16string name;  // 50
  std::int32_t node_value = 0;
  bool unused4 = false;
  bool simulated = false;
  std::int32_t simulation_signal_id = 0;  // 0: a memory signal of the item's own
  bool is_array = false;
  std::int32_t array_lower_bound = 0;
  std::int32_t array_count = 0;
  bool local = false;
  std::u16string initial_value;  // 255
  bool conversion_on = false;
  std::int32_t conversion_id = 0;
  std::array<std::u16string, 5> unused14_18;  // 255, 255, 255, 256, 255
  std::int32_t unused19 = 0;
  std::int32_t unused20 = 0;
  bool unused21 = false;
  std::array<std::u16string, 4> unused22_25;  // 255 each
  std::int32_t memory_type = 0;               // 0..11: I Q T M SA SB SC S G AI AQ R
  std::uint16_t address = 0;                  // 1-based
  bool bit_field = false;
  std::uint8_t bit_start = 0;
  std::uint8_t bit_count = 0;
  std::int32_t data_type = 0;
  std::uint16_t string_length = 0;
  bool alarming = false;
  std::u16string alarm_text;  // 255
  std::int32_t digital_alarm_id = 0;
  std::int32_t limit_alarm_id = 0;
  std::uint16_t read_only = 0;  // 1 makes the item read-only
};

// DeviceParameters: the two model rows of a parameter set, held as the device takes them
// (value 0 of each row and value 13 of the first row stay 0; booleans are -1 or 0).
struct DeviceParametersRow {
  static constexpr std::size_t kColumns = 39;
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 51
  std::int32_t unused3 = 0;
  std::array<std::int32_t, 14> first_row{};   // values 1..12 from columns 4..15
  std::array<std::int32_t, 22> second_row{};  // values 1..21 from columns 16..36
  bool word_swap = false;
  bool bit_reversal = false;
};

// Conversions: one conversion's kind, ranges and clamping.
struct ConversionRow {
  static constexpr std::size_t kColumns = 12;
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 51
  std::int32_t unused3 = 0;
  std::int32_t kind = 0;
  double eu_low = 0.0;
  double eu_high = 0.0;
  double raw_low = 0.0;
  double raw_high = 0.0;
  std::int32_t clamp_mode = 0;
  double clamp_low = 0.0;
  double clamp_high = 0.0;
};

// SimulationSignals: one signal's kind and parameters (which of them count depends on the kind).
struct SimulationSignalRow {
  static constexpr std::size_t kColumns = 11;
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 51
  std::int32_t unused3 = 0;
  std::int32_t kind = 0;
  double offset = 0.0;
  double amplitude = 0.0;
  double period = 0.0;  // seconds
  double phase = 0.0;
  double duty = 0.0;
  std::int32_t steps = 0;
};

// The columns both alarm-definition tables share (0 to 6).
struct AlarmDefinitionRowBase {
  std::int32_t id = 0;
  std::int32_t unused1 = 0;
  std::u16string name;  // 51
  std::int32_t unused3 = 0;
  double update_period = 0.0;  // seconds
  bool condition_message_flag = false;
  std::u16string condition_message;  // 255
};

// DigitalAlarmDefinitions.
struct DigitalAlarmRow : AlarmDefinitionRowBase {
  static constexpr std::size_t kColumns = 12;
  bool enabled = false;
  bool alarm_state = false;
  std::u16string message;  // 255
  std::int32_t severity = 0;
  bool ack_required = false;
};

// LimitAlarmDefinitions: the deadband, then LO_LO, LO, HI, HI_HI with five columns each.
struct LimitAlarmRow : AlarmDefinitionRowBase {
  static constexpr std::size_t kColumns = 28;
  struct Limit {
    bool enabled = false;
    double limit = 0.0;
    std::u16string message;  // 255
    std::int32_t severity = 0;
    bool ack_required = false;
  };
  double deadband = 0.0;  // percent
  std::array<Limit, 4> limits;
};

// Each fills `*out` from a GetRow array. S_OK; S_FALSE when the row has fewer fields than the
// layout (the missing columns read as empty); E_INVALIDARG when `row` is no array (then `*out`
// is left as it was). Fields that do not convert leave their column's zero value.
HResult ReadRow(const Variant& row, TemplateRootRow* out);
HResult ReadRow(const Variant& row, TemplateFolderRow* out);
HResult ReadRow(const Variant& row, PortRow* out);
HResult ReadRow(const Variant& row, DeviceRow* out);
HResult ReadRow(const Variant& row, FolderRow* out);
HResult ReadRow(const Variant& row, DataItemRow* out);
HResult ReadRow(const Variant& row, ConversionRow* out);
HResult ReadRow(const Variant& row, DeviceParametersRow* out);
HResult ReadRow(const Variant& row, SimulationSignalRow* out);
HResult ReadRow(const Variant& row, DigitalAlarmRow* out);
HResult ReadRow(const Variant& row, LimitAlarmRow* out);

// A device row that loads but may not address the PLC its writer meant, as one sentence naming
// the device: the wire carries the first 8 characters of the SNP ID, so a longer ID is sent cut
// and the PLC whose ID is that cut answers ("device 3 \"Packer\": SNP ID \"PUMPHOUSE_B\" is
// longer than 8 characters; \"PUMPHOUS\" is sent"). Empty when the row has no such problem.
std::string DeviceRowWarning(const DeviceRow& row);

enum class RowLayout {
  kConversion,
  kSimulationSignal,
  kDigitalAlarmDefinition,
  kLimitAlarmDefinition,
  kDeviceParameters,
  kTemplateRoot,
  kTemplateFolder,
  kPort,
  kDevice,
  kFolder,
  kDataItem,
};

struct ConfigTable {
  std::u16string_view name;  // the section header is "#" + the name in upper case
  RowLayout layout;
  std::size_t columns;
};

// Every table of the configuration file, in the order the server reads them: the five engine
// tables, then the thirteen address-space tables.
inline constexpr std::array<ConfigTable, 18> kConfigTables = {{
    {u"Conversions", RowLayout::kConversion, ConversionRow::kColumns},
    {u"SimulationSignals", RowLayout::kSimulationSignal, SimulationSignalRow::kColumns},
    {u"DigitalAlarmDefinitions", RowLayout::kDigitalAlarmDefinition, DigitalAlarmRow::kColumns},
    {u"LimitAlarmDefinitions", RowLayout::kLimitAlarmDefinition, LimitAlarmRow::kColumns},
    {u"DeviceParameters", RowLayout::kDeviceParameters, DeviceParametersRow::kColumns},
    {u"Template1FoldersRoot", RowLayout::kTemplateRoot, TemplateRootRow::kColumns},
    {u"Template1Folders", RowLayout::kTemplateFolder, TemplateFolderRow::kColumns},
    {u"Template1DataItemsRoot", RowLayout::kDataItem, DataItemRow::kColumns},
    {u"Template1DataItems", RowLayout::kDataItem, DataItemRow::kColumns},
    {u"Template2FoldersRoot", RowLayout::kTemplateRoot, TemplateRootRow::kColumns},
    {u"Template2Folders", RowLayout::kTemplateFolder, TemplateFolderRow::kColumns},
    {u"Template2DataItemsRoot", RowLayout::kDataItem, DataItemRow::kColumns},
    {u"Template2DataItems", RowLayout::kDataItem, DataItemRow::kColumns},
    {u"Ports", RowLayout::kPort, PortRow::kColumns},
    {u"Devices", RowLayout::kDevice, DeviceRow::kColumns},
    {u"Folders", RowLayout::kFolder, FolderRow::kColumns},
    {u"DataItemsRoot", RowLayout::kDataItem, DataItemRow::kColumns},
    {u"DataItems", RowLayout::kDataItem, DataItemRow::kColumns},
}};

}  // namespace t35
