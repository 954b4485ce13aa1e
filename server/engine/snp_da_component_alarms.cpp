// SnpDAComponent: the DigitalAlarmDefinitions and LimitAlarmDefinitions tables.
#include "server/engine/snp_da_component.h"

namespace t35 {

HResult SnpDAComponent::LoadDigitalAlarmRow(const Variant& /*fields*/,
                                            std::optional<std::int32_t>* /*row_id*/) {
  return S_OK;
}

HResult SnpDAComponent::LoadLimitAlarmRow(const Variant& /*fields*/,
                                          std::optional<std::int32_t>* /*row_id*/) {
  return S_OK;
}

std::vector<std::int32_t> SnpDAComponent::DigitalAlarmIds() const { return {}; }
std::vector<std::int32_t> SnpDAComponent::LimitAlarmIds() const { return {}; }
std::shared_ptr<const DigitalAlarmDefinition> SnpDAComponent::DigitalAlarm(std::int32_t) const {
  return nullptr;
}
std::shared_ptr<const LimitAlarmDefinition> SnpDAComponent::LimitAlarm(std::int32_t) const {
  return nullptr;
}

}  // namespace t35
