// SnpDAComponent: the product's Data Access component. It loads the engine tables of the
// configuration file (Conversions, SimulationSignals, DigitalAlarmDefinitions,
// LimitAlarmDefinitions, DeviceParameters), answers the loader's look-ups by ID from them, and
// makes the address-space component (DBExchange) with the tag factory it was given.
// Each table is loaded in full: conversions and signals update their objects in place by ID (tags
// hold them), alarm definitions and device parameters are loaded afresh by a full load.
// Threads: loads and look-ups run on the engine's loading thread, one at a time; the tables do
// not change between loads, but a reload updates a conversion in place while tags hold it (the
// conversion has its own lock). NewMemorySignal may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_reader.h"
#include "server/config/db_exchange.h"
#include "server/config/engine_tables.h"
#include "server/config/load_report.h"
#include "server/config/table_rows.h"
#include "server/engine/alarm_definition.h"
#include "server/engine/conversion.h"
#include "server/engine/simulation_signal.h"
#include "toolkit/components.h"

namespace t35 {

// The messages of an engine-table load, exactly; "%s" is the table name.
inline constexpr const char* kMsgEngineOpenFailed =
    "Failed opening loader for \"%s\" in SnpDAComponent.";
inline constexpr const char* kMsgEngineRowsFailed = "Failed loading rows in SnpDAComponent.";

// The five engine tables lead kConfigTables.
inline constexpr std::size_t kEngineTables = 5;

class SnpDAComponent : public DaComponent, public EngineTables {
 public:
  // `files` and `clock` must outlive the component; the clock stamps new memory signals.
  explicit SnpDAComponent(TagFactory make_tag, LoadReporter report = TraceLoadReporter(),
                          FileOpener& files = PosixFileOpener::Instance(),
                          Clock& clock = SystemClock::Instance());

  // Reads the five engine tables of `path` in order. A full load empties the device parameters
  // first; a later row with a loaded ID replaces that set. A Conversions row whose ID is loaded
  // (by this load or an earlier one) updates that conversion in place, which tags keep using;
  // a new ID gets a new conversion with the defaults, then the row's settings. A
  // SimulationSignals row works alike on the signal holder of its ID: the same kind keeps its
  // signal (and a counter its count) and takes the row's parameters; another kind gets a new
  // signal inside the same holder. An incremental load changes nothing.
  //   S_OK          every table read (an incremental load: at once)
  //   reader's code a section is missing or the file cannot be opened (E_HANDLE, E_FAIL): the
  //                 later tables are not read; a read fails or a line is too long
  //   E_INVALIDARG  a Conversions row with equal raw or engineering limits (kind 1 or 2), or
  //                 clamp limits with high not above low (clamp mode 2): the rows before it stay
  //                 loaded (an existing conversion keeps what the row set before the refusal),
  //                 a new one is not kept, and the later rows and tables are not read
  //   E_INVALIDARG  a SimulationSignals row of a kind outside 0..7, or one whose wave cannot be
  //                 computed: a period not above 0 (kinds 3-7), a duty outside (0, 1) (kinds 5
  //                 and 6), fewer than 2 steps (kind 7), or a number it uses that is not finite;
  //                 the row changes nothing, and the load ends as for a Conversions row
  // Each failure is reported with the file, table, line and row ID.
  HResult LoadEngineConfiguration(const std::string& path, bool incremental) override;

  // S_OK with the set's rows and flags; E_FAIL when no set has that ID.
  HResult GetDeviceParameters(std::int32_t id, std::shared_ptr<const PlcModelRows>* out) const;
  // Rows read from engine table `table` (0..4, kConfigTables' order) by the last load.
  std::size_t RowCount(std::size_t table) const { return row_counts_.at(table); }

  // EngineTables.
  std::shared_ptr<const PlcModelRows> DeviceParameters(std::int32_t id) const override;
  // The signal holder of a SimulationSignals ID; null when no row had that ID.
  std::shared_ptr<SimulationSignal> Signal(std::int32_t id) const override;
  std::shared_ptr<ValueConversion> Conversion(std::int32_t id) const override;
  std::shared_ptr<SimulationSignal> NewMemorySignal() const override;

  // The loaded alarm definitions, by ID (ascending), and one by ID (null when not loaded).
  std::vector<std::int32_t> DigitalAlarmIds() const;
  std::vector<std::int32_t> LimitAlarmIds() const;
  std::shared_ptr<const DigitalAlarmDefinition> DigitalAlarm(std::int32_t id) const;
  std::shared_ptr<const LimitAlarmDefinition> LimitAlarm(std::int32_t id) const;

 protected:
  std::unique_ptr<AddressSpaceComponent> CreateAddressSpaceComponent(AddressSpace& space) override;

 private:
  HResult LoadTable(std::size_t table, const std::u16string& path);
  HResult LoadConversion(const ConversionRow& row);
  // One row of the table of that kind: `row_id` gets the row's ID once read; `why` may get a
  // sentence that says what is wrong with a refused row (reported instead of the generic text).
  HResult LoadSignalRow(const Variant& fields, std::optional<std::int32_t>* row_id,
                        std::string* why);  // snp_da_component_signals.cpp
  HResult LoadDigitalAlarmRow(const Variant& fields,
                              std::optional<std::int32_t>* row_id);  // snp_da_component_alarms.cpp
  HResult LoadLimitAlarmRow(const Variant& fields,
                            std::optional<std::int32_t>* row_id);  // snp_da_component_alarms.cpp
  HResult Report(HResult code, std::string text, const std::string& file, std::size_t table,
                 std::size_t line, std::optional<std::int32_t> row_id) const;

  TagFactory make_tag_;
  LoadReporter report_;
  FileOpener& files_;
  Clock& clock_;
  std::map<std::int32_t, std::shared_ptr<const PlcModelRows>> parameters_;
  std::map<std::int32_t, std::shared_ptr<t35::Conversion>> conversions_;
  std::map<std::int32_t, std::shared_ptr<SignalHolder>> signals_;
  std::map<std::int32_t, std::shared_ptr<DigitalAlarmDefinition>> digital_alarms_;
  std::map<std::int32_t, std::shared_ptr<LimitAlarmDefinition>> limit_alarms_;
  std::array<std::size_t, kEngineTables> row_counts_{};
};

}  // namespace t35
