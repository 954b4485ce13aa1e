// The DIGITAL_EXCEPTION condition of one data item: its value, as a boolean, compared with the
// alarm state of a digital alarm definition. The rules of evaluation and bracketing are
// AlarmCondition's (alarm_condition.h).
//
// State of a value: in alarm when its truth equals the definition's alarm state, else normal.
// A transition tells, in one update: ack required (the definition's flag on entering the alarm,
// false on leaving it), the activation of the condition's one sub-condition "Default" or the
// return to normal, then the attributes NORMAL STATE (the opposite of the alarm state) and CV
// (the value). Entering the alarm of a definition whose alarm is disabled records the state and
// tells nothing; the normal value after it is told as a return to normal. LOOP DESC stays unset:
// data items offer no loop description.
//
// Threads: as AlarmCondition; the definition is read-only.
#pragma once

#include <cstdint>
#include <memory>

#include "server/engine/alarm_condition.h"
#include "server/engine/alarm_definition.h"

namespace t35 {

class DigitalAlarmCondition final : public AlarmCondition {
 public:
  // `definition` must not be null.
  explicit DigitalAlarmCondition(std::shared_ptr<const DigitalAlarmDefinition> definition);

  std::uint32_t category_id() const override;
  const char16_t* condition_name() const override { return kDigitalConditionName; }

 private:
  // The states of a digital condition.
  static constexpr int kNormal = 0;
  static constexpr int kInAlarm = 1;

  const AlarmDefinition& definition() const override { return *definition_; }
  // "Default" with the definition's severity and its formatted message.
  HResult DefineSubConditions(EventCondition& condition) override;
  VarType value_type() const override { return VT_BOOL; }
  int StateOf(const Variant& converted) const override;
  HResult Transition(EventCondition& condition, int state, const Variant& converted,
                     FileTime time) override;

  const std::shared_ptr<const DigitalAlarmDefinition> definition_;
};

}  // namespace t35
