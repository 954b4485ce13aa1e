/*
 * Turns the rows of the configuration tables into typed records, one ReadRow overload per record
 * type. Each overload passes Read a function that assigns columns by position; Read checks the
 * value, runs that function on a fresh record and reports whether the row was long enough. The
 * column numbers are the file format: changing one shifts what existing files mean. A bad field
 * does not fail a row, it reads as zero or empty.
 */
#include "server/config/table_rows.h"

#include <tuple>
#include <utility>

#include "platform/text.h"
#include "server/config/row_reader.h"
#include "server/snp/snp_codec.h"

namespace t35 {
namespace {

// Reads the row with `fill` into a fresh record and hands it out unless the value is no row.
template <typename Record, typename Fill>
HResult Read(const Variant& row, Record* out, Fill fill) {
  // On E_INVALIDARG *out keeps its old content. A row that is too short still replaces *out and
  // returns S_FALSE, so a caller that tests only for success accepts it with the missing columns
  // at zero.
  const RowReader r(row);
  if (!r.is_row()) return E_INVALIDARG;
  Record rec;
  fill(r, rec);
  *out = std::move(rec);
  return r.Result(Record::kColumns);
}

}  // namespace

HResult ReadRow(const Variant& row, TemplateRootRow* out) {
  return Read(row, out, [](const RowReader& r, TemplateRootRow& rec) {
    rec.id = r.Int(0);
    rec.unused1 = r.Int(1);
    rec.name = r.Text(2, kName51);
    rec.node_value = r.Int(3);
    rec.unused4 = r.Text(4, kText255);
  });
}

HResult ReadRow(const Variant& row, TemplateFolderRow* out) {
  return Read(row, out, [](const RowReader& r, TemplateFolderRow& rec) {
    rec.id = r.Int(0);
    rec.root_id = r.Int(1);
    rec.parent_id = r.Int(2);
    rec.name = r.Text(3, kName51);
    rec.node_value = r.Int(4);
    rec.simulated = r.Bool(5);
  });
}

HResult ReadRow(const Variant& row, PortRow* out) {
  return Read(row, out, [](const RowReader& r, PortRow& rec) {
    rec.id = r.Int(0);
    rec.unused1 = r.Int(1);
    rec.name = r.Text(2, kName50);
    rec.node_value = r.Int(3);
    rec.simulated = r.Bool(4);
    rec.interval_timing = r.Int(5);
    rec.device_name = r.Text(6, kText255);
    rec.baud_rate = r.Int(7);
    // The one-byte columns keep only the low eight bits and report nothing: 264 in the file reads
    // as 8.
    rec.byte_size = r.Low8(8);
    rec.outx_cts_flow = r.Bool(9);
    rec.parity_checking = r.Bool(10);
    rec.parity_scheme = r.Low8(11);
    rec.rts_control = r.Low8(12);
    rec.stop_bits = r.Low8(13);
    rec.protocol_mode = r.Low16(14);
  });
}

HResult ReadRow(const Variant& row, DeviceRow* out) {
  return Read(row, out, [](const RowReader& r, DeviceRow& rec) {
    rec.id = r.Int(0);
    rec.port_id = r.Int(1);
    rec.name = r.Text(2, kName51);
    rec.node_value = r.Int(3);
    rec.simulated = r.Bool(4);
    rec.unused5 = r.Low8(5);
    rec.model_code = r.Int(6);
    rec.parameters_id = r.Int(7);
    rec.read_timeout_ms = r.Int(8);
    rec.write_timeout_ms = r.Int(9);
    rec.failures_to_suspend = r.Int(10);
    rec.suspend_ms = r.Int(11);
    // Sixteen-bit columns wrap in the same way: 65536 reads as 0 and -1 as 65535.
    rec.bit_gap = r.Low16(12);
    rec.word_gap = r.Low16(13);
    rec.template1_bound = r.Bool(14);
    rec.template1_root_id = r.Int(15);
    rec.template2_bound = r.Bool(16);
    rec.template2_root_id = r.Int(17);
    rec.template2_base_address = r.Low16(18);
    rec.snp_id = r.Text(19, kName51);
  });
}

HResult ReadRow(const Variant& row, FolderRow* out) {
  return Read(row, out, [](const RowReader& r, FolderRow& rec) {
    rec.id = r.Int(0);
    rec.device_id = r.Int(1);
    rec.parent_id = r.Int(2);
    rec.name = r.Text(3, kName51);
    rec.node_value = r.Int(4);
    rec.simulated = r.Bool(5);
    rec.template1_bound = r.Bool(6);
    rec.template1_root_id = r.Int(7);
    rec.template2_bound = r.Bool(8);
    rec.template2_root_id = r.Int(9);
    rec.template2_base_address = r.Low16(10);
  });
}

// The widest spread of column types is here. The unused columns are read too, each at its own
// position, so the record holds the whole row.
HResult ReadRow(const Variant& row, DataItemRow* out) {
  return Read(row, out, [](const RowReader& r, DataItemRow& rec) {
    rec.id = r.Int(0);
    rec.parent_id = r.Int(1);
    rec.name = r.Text(2, kName50);
    rec.node_value = r.Int(3);
    rec.unused4 = r.Bool(4);
    rec.simulated = r.Bool(5);
    rec.simulation_signal_id = r.Int(6);
    rec.is_array = r.Bool(7);
    rec.array_lower_bound = r.Int(8);
    rec.array_count = r.Int(9);
    rec.local = r.Bool(10);
    rec.initial_value = r.Text(11, kText255);
    rec.conversion_on = r.Bool(12);
    rec.conversion_id = r.Int(13);
    // One capacity for each of columns 14 to 18; column 17 alone takes kText256.
    constexpr std::size_t kUnusedTextCapacity[] = {kText255, kText255, kText255, kText256,
                                                   kText255};
    for (std::size_t i = 0; i < rec.unused14_18.size(); ++i) {
      rec.unused14_18[i] = r.Text(14 + i, kUnusedTextCapacity[i]);
    }
    rec.unused19 = r.Int(19);
    rec.unused20 = r.Int(20);
    rec.unused21 = r.Bool(21);
    for (std::size_t i = 0; i < rec.unused22_25.size(); ++i) {
      rec.unused22_25[i] = r.Text(22 + i, kText255);
    }
    rec.memory_type = r.Int(26);
    // An address above 65535 is not rejected but wraps: 65541 becomes 5.
    rec.address = r.Low16(27);
    rec.bit_field = r.Bool(28);
    rec.bit_start = r.Low8(29);
    rec.bit_count = r.Low8(30);
    rec.data_type = r.Int(31);
    rec.string_length = r.Low16(32);
    rec.alarming = r.Bool(33);
    rec.alarm_text = r.Text(34, kText255);
    rec.digital_alarm_id = r.Int(35);
    rec.limit_alarm_id = r.Int(36);
    // Kept as a number, not a boolean, so values other than 0 and 1 survive.
    rec.read_only = r.Low16(37);
  });
}

HResult ReadRow(const Variant& row, ConversionRow* out) {
  return Read(row, out, [](const RowReader& r, ConversionRow& rec) {
    rec.id = r.Int(0);
    rec.unused1 = r.Int(1);
    rec.name = r.Text(2, kName51);
    rec.unused3 = r.Int(3);
    rec.kind = r.Int(4);
    rec.eu_low = r.Real(5);
    rec.eu_high = r.Real(6);
    rec.raw_low = r.Real(7);
    rec.raw_high = r.Real(8);
    rec.clamp_mode = r.Int(9);
    rec.clamp_low = r.Real(10);
    rec.clamp_high = r.Real(11);
  });
}

HResult ReadRow(const Variant& row, SimulationSignalRow* out) {
  return Read(row, out, [](const RowReader& r, SimulationSignalRow& rec) {
    rec.id = r.Int(0);
    rec.unused1 = r.Int(1);
    rec.name = r.Text(2, kName51);
    rec.unused3 = r.Int(3);
    rec.kind = r.Int(4);
    rec.offset = r.Real(5);
    rec.amplitude = r.Real(6);
    rec.period = r.Real(7);
    rec.phase = r.Real(8);
    rec.duty = r.Real(9);
    rec.steps = r.Int(10);
  });
}

namespace {

// Columns 0 to 6 are the same in both alarm tables, so both overloads call this first and then go
// on with their own columns from 7.
void ReadAlarmBase(const RowReader& r, AlarmDefinitionRowBase& rec) {
  rec.id = r.Int(0);
  rec.unused1 = r.Int(1);
  rec.name = r.Text(2, kName51);
  rec.unused3 = r.Int(3);
  rec.update_period = r.Real(4);
  rec.condition_message_flag = r.Bool(5);
  rec.condition_message = r.Text(6, kText255);
}

}  // namespace

HResult ReadRow(const Variant& row, DigitalAlarmRow* out) {
  return Read(row, out, [](const RowReader& r, DigitalAlarmRow& rec) {
    ReadAlarmBase(r, rec);
    rec.enabled = r.Bool(7);
    rec.alarm_state = r.Bool(8);
    rec.message = r.Text(9, kText255);
    rec.severity = r.Int(10);
    rec.ack_required = r.Bool(11);
  });
}

HResult ReadRow(const Variant& row, LimitAlarmRow* out) {
  return Read(row, out, [](const RowReader& r, LimitAlarmRow& rec) {
    ReadAlarmBase(r, rec);
    rec.deadband = r.Real(7);
    constexpr std::size_t kFirstLimitColumn = 8;
    constexpr std::size_t kColumnsPerLimit = 5;
    for (std::size_t i = 0; i < rec.limits.size(); ++i) {
      // Each limit takes five columns in a row from column 8 on. For i = 2 the start is 8 + 2 * 5
      // = 18, so its fields are columns 18 to 22 and the next limit begins at 23.
      const std::size_t col = kFirstLimitColumn + i * kColumnsPerLimit;
      LimitAlarmRow::Limit& limit = rec.limits[i];
      limit.enabled = r.Bool(col);
      limit.limit = r.Real(col + 1);
      limit.message = r.Text(col + 2, kText255);
      limit.severity = r.Int(col + 3);
      limit.ack_required = r.Bool(col + 4);
    }
  });
}

HResult ReadRow(const Variant& row, DeviceParametersRow* out) {
  return Read(row, out, [](const RowReader& r, DeviceParametersRow& rec) {
    rec.id = r.Int(0);
    rec.unused1 = r.Int(1);
    rec.name = r.Text(2, kName51);
    rec.unused3 = r.Int(3);
    // First row: values 1-4 whole numbers, 5-8 booleans, 9-12 whole numbers.
    for (std::size_t v = 1; v <= 12; ++v) {
      const std::size_t col = v + 3;
      // Booleans are stored as -1 for true, while the fixed model rows hold 1 in such places, so
      // code using these values should test for non-zero rather than for 1.
      rec.first_row[v] = (v >= 5 && v <= 8) ? r.BoolInt(col) : r.Int(col);
    }
    // Continues where the first row stopped: value 1 is column 16 and value 21 is column 36, which
    // leaves 37 and 38 for the two flags.
    for (std::size_t v = 1; v <= 21; ++v) rec.second_row[v] = r.BoolInt(v + 15);
    rec.word_swap = r.Bool(37);
    rec.bit_reversal = r.Bool(38);
  });
}

// Returns an empty string when there is nothing to warn about. The limit is the size of SnpId, and
// an ID of exactly that length passes. The row itself is not changed: the full ID stays in the
// record, and the text shows both it and the shortened form.
std::string DeviceRowWarning(const DeviceRow& row) {
  constexpr std::size_t kSent = std::tuple_size_v<SnpId>;
  if (row.snp_id.size() <= kSent) return {};
  return "device " + std::to_string(row.id) + " \"" + Utf16ToUtf8(row.name) + "\": SNP ID \"" +
         Utf16ToUtf8(row.snp_id) + "\" is longer than " + std::to_string(kSent) +
         " characters; \"" + Utf16ToUtf8(row.snp_id.substr(0, kSent)) + "\" is sent";
}

}  // namespace t35
