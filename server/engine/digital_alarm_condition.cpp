/*
 * Supplies the digital specifics that AlarmCondition's evaluation calls on: which state a boolean
 * value is in, how the single sub-condition is set up, and what the event server is told on a
 * change of state. The calls to the event condition run in sequence, and the first failure ends
 * the sequence and is returned.
 */
#include "server/engine/digital_alarm_condition.h"

#include <utility>

#include "server/engine/event_space.h"

namespace t35 {

DigitalAlarmCondition::DigitalAlarmCondition(
    std::shared_ptr<const DigitalAlarmDefinition> definition)
    : definition_(std::move(definition)) {}

std::uint32_t DigitalAlarmCondition::category_id() const { return kDigitalCategoryId; }

// With an alarm state of false, a false value is in alarm and a true one is normal.
int DigitalAlarmCondition::StateOf(const Variant& converted) const {
  return converted.boolean() == definition_->alarm.alarm_state ? kInAlarm : kNormal;
}

HResult DigitalAlarmCondition::DefineSubConditions(EventCondition& condition) {
  const std::u16string description = FormatLocked(definition_->alarm.message);
  HResult hr =
      condition.DefineSubCondition(kDigitalSubCondition, SeverityOf(definition_->alarm.severity));
  if (Failed(hr)) return hr;
  return condition.SetSubConditionDescription(kDigitalSubCondition, description);
}

HResult DigitalAlarmCondition::Transition(EventCondition& condition, int state,
                                          const Variant& converted, FileTime time) {
  const AlarmSubCondition& alarm = definition_->alarm;
  bool ack_required = false;
  if (state == kInAlarm) {
    // A disabled alarm keeps the recorded state and tells nothing.
    if (!alarm.enabled) return S_OK;
    ack_required = alarm.ack_required;
  }
  // Reaching this with false means a return to normal, which needs no acknowledgement whatever the
  // definition says.
  HResult hr = condition.SetAckRequired(ack_required);
  if (Failed(hr)) return hr;
  hr = state == kInAlarm ? condition.Activate(time) : condition.ReturnToNormal(time);
  if (Failed(hr)) return hr;
  hr = condition.SetAttribute(kNormalStateAttributeId, Variant::Bool(!alarm.alarm_state));
  if (Failed(hr)) return hr;
  return condition.SetAttribute(kCvAttributeId, converted);
}

}  // namespace t35
