// SnpDAComponent: the DigitalAlarmDefinitions and LimitAlarmDefinitions tables.
#include <new>
#include <utility>

#include "server/engine/snp_da_component.h"

namespace t35 {

namespace {

// The fields both kinds share, in column order; the identifier is set once, on creation.
void ApplyCommon(const AlarmDefinitionRowBase& row, AlarmDefinition& definition) {
  // Plain assignments that refuse nothing, so an overwritten definition takes all of these fields
  // from the later row.
  definition.name = row.name;
  definition.update_period = row.update_period;
  definition.condition_message_flag = row.condition_message_flag;
  definition.condition_message = row.condition_message;
}

// LoadTable empties the map first, so these writes reach only definitions made in the same load,
// not those handed out before it.
void ApplyRow(const DigitalAlarmRow& row, DigitalAlarmDefinition& definition) {
  ApplyCommon(row, definition);
  definition.alarm.enabled = row.enabled;
  definition.alarm.alarm_state = row.alarm_state;
  definition.alarm.message = row.message;
  definition.alarm.severity = row.severity;
  definition.alarm.ack_required = row.ack_required;
}

void ApplyRow(const LimitAlarmRow& row, LimitAlarmDefinition& definition) {
  ApplyCommon(row, definition);
  definition.deadband = row.deadband;
  // The loop indexes the row's limits up to kLimitSubConditions; a different array size must stop
  // the build rather than overrun or skip entries.
  static_assert(std::tuple_size_v<decltype(row.limits)> == kLimitSubConditions);
  for (std::size_t i = 0; i < kLimitSubConditions; ++i) {
    const LimitAlarmRow::Limit& from = row.limits[i];
    // Limits are paired by position: entry 0 of the row fills entry 0 of the definition.
    AlarmSubCondition& to = definition.limits[i];
    to.enabled = from.enabled;
    to.limit = from.limit;
    to.message = from.message;
    to.severity = from.severity;
    to.ack_required = from.ack_required;
  }
}

// Reads one row into the definition of its ID: an ID an earlier row of this load gave (the map
// is emptied when its table opens) is overwritten field by field, a new ID gets a new
// definition.
template <typename Row, typename Definition>
HResult LoadAlarmRow(const Variant& fields, std::optional<std::int32_t>* row_id,
                     std::map<std::int32_t, std::shared_ptr<Definition>>& definitions) {
  Row row;
  // A row that cannot be read leaves the ID unset, so its failure is reported without one.
  if (const HResult hr = ReadRow(fields, &row); Failed(hr)) return hr;
  *row_id = row.id;
  // Copying strings and growing the map can run out of memory; the load works with result codes,
  // so the exception is turned into one here. The ID is already set, so the report can name the
  // row.
  try {
    const auto it = definitions.find(row.id);
    if (it != definitions.end()) {
      ApplyRow(row, *it->second);
      return S_OK;
    }
    auto definition = std::make_shared<Definition>();
    definition->id = row.id;
    ApplyRow(row, *definition);
    // Inserted last, once the ID and all fields are set, so a failed allocation leaves no
    // half-filled entry.
    definitions.emplace(row.id, std::move(definition));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The map's order makes the IDs ascending and unique: rows with IDs 7, 3, 7 give 3, 7, although
// three rows were counted.
template <typename Definition>
std::vector<std::int32_t> IdsOf(const std::map<std::int32_t, std::shared_ptr<Definition>>& map) {
  std::vector<std::int32_t> ids;
  ids.reserve(map.size());
  for (const auto& entry : map) ids.push_back(entry.first);
  return ids;
}

// Hands out a read-only pointer that shares ownership, so a definition outlives the clearing of
// its map by a later load.
template <typename Definition>
std::shared_ptr<const Definition> Find(
    const std::map<std::int32_t, std::shared_ptr<Definition>>& map, std::int32_t id) {
  const auto it = map.find(id);
  return it != map.end() ? it->second : nullptr;
}

}  // namespace

HResult SnpDAComponent::LoadDigitalAlarmRow(const Variant& fields,
                                            std::optional<std::int32_t>* row_id) {
  // Only the row type is named; the definition type, and with it the ApplyRow overload, follows
  // from the map passed in.
  return LoadAlarmRow<DigitalAlarmRow>(fields, row_id, digital_alarms_);
}

HResult SnpDAComponent::LoadLimitAlarmRow(const Variant& fields,
                                          std::optional<std::int32_t>* row_id) {
  return LoadAlarmRow<LimitAlarmRow>(fields, row_id, limit_alarms_);
}

// Returns a copy, so a list taken before a reload does not follow the new table.
std::vector<std::int32_t> SnpDAComponent::DigitalAlarmIds() const { return IdsOf(digital_alarms_); }

std::vector<std::int32_t> SnpDAComponent::LimitAlarmIds() const { return IdsOf(limit_alarms_); }

std::shared_ptr<const DigitalAlarmDefinition> SnpDAComponent::DigitalAlarm(std::int32_t id) const {
  return Find(digital_alarms_, id);
}

std::shared_ptr<const LimitAlarmDefinition> SnpDAComponent::LimitAlarm(std::int32_t id) const {
  return Find(limit_alarms_, id);
}

}  // namespace t35
