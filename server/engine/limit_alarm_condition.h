// The LIMIT_EXCEEDED condition of one data item: its value, as a double, compared with the four
// limits of a limit alarm definition (LO_LO, LO, HI, HI_HI). The rules of evaluation and
// bracketing are AlarmCondition's (alarm_condition.h).
//
// State of a value: the first of LO_LO, LO, HI_HI, HI (in that order) that is enabled and whose
// limit the value reaches (low: at or below; high: at or above) is the state; otherwise normal.
// A value equal to a limit is in alarm; NaN is neither low nor high. Limits in the wrong order
// are not repaired: low limits win because they are tested first. The definition's deadband
// takes no part: it acts as the internal group's percent deadband before values get here.
//
// A transition tells, in one update: ack required (the sub-condition's flag; false for normal),
// the activation of the sub-condition or the return to normal, the time, then the attributes CV,
// DEADBAND, LIMIT VALUE EXCEEDED (the active limit), NEXT LIM (LO: the LO_LO limit, HI: the
// HI_HI limit) and PREV LIM (LO_LO: the LO limit, HI_HI: the HI limit). A limit attribute with no
// such limit, or whose sub-condition is disabled, is cleared (VT_EMPTY). LOOP DESC stays unset:
// data items offer no loop description.
//
// Threads: as AlarmCondition; the definition is read-only.
#pragma once

#include <cstdint>
#include <memory>

#include "server/engine/alarm_condition.h"
#include "server/engine/alarm_definition.h"

namespace t35 {

// The states of a limit condition, in the order of the values they cover.
enum class LimitState { kLoLo = 0, kLo = 1, kNormal = 2, kHi = 3, kHiHi = 4 };

class LimitAlarmCondition final : public AlarmCondition {
 public:
  // `definition` must not be null.
  explicit LimitAlarmCondition(std::shared_ptr<const LimitAlarmDefinition> definition);

  // The state of `value` under `definition`'s limits (see the top of this file).
  static LimitState StateOf(const LimitAlarmDefinition& definition, double value);

  std::uint32_t category_id() const override;
  const char16_t* condition_name() const override { return kLimitConditionName; }

 private:
  const AlarmDefinition& definition() const override { return *definition_; }
  // Per sub-condition LO_LO, LO, HI, HI_HI: its severity, "Default Definition Text" and its
  // formatted message.
  HResult DefineSubConditions(EventCondition& condition) override;
  VarType value_type() const override { return VT_R8; }
  int StateOf(const Variant& converted) const override;
  HResult Transition(EventCondition& condition, int state, const Variant& converted,
                     FileTime time) override;
  // The limit of sub-condition `index` as an attribute value: VT_EMPTY when it is disabled.
  Variant LimitAttribute(LimitIndex index) const;

  const std::shared_ptr<const LimitAlarmDefinition> definition_;
};

}  // namespace t35
