/*
 * Sorts a converted value into one of five limit states and tells an EventCondition about a change
 * of state. StateOf picks the state, and Transition turns it back into a LimitIndex through
 * SubConditionOf. That index selects both the entry in the definition's limits and the name in
 * kLimitSubConditionNames, so the two arrays must keep the same order. DefineSubConditions and
 * Transition stop at the first failing call and return its code, leaving the earlier calls in
 * effect.
 */
#include "server/engine/limit_alarm_condition.h"

#include <array>
#include <optional>
#include <utility>

#include "server/engine/event_space.h"

namespace t35 {

namespace {

// The definition text every limit sub-condition carries.
constexpr const char16_t* kLimitDefinitionText = u"Default Definition Text";

// The reference points into the definition and is good only while that lives.
const AlarmSubCondition& Limit(const LimitAlarmDefinition& definition, LimitIndex index) {
  return definition.limits[static_cast<std::size_t>(index)];
}

// The sub-condition a state activates; none for normal.
std::optional<LimitIndex> SubConditionOf(LimitState state) {
  // A state cannot serve as an index itself: kNormal sits in the middle at 2, so kHiHi is 4 while
  // there are only four limits, 0 to 3.
  switch (state) {
    case LimitState::kLoLo:
      return LimitIndex::kLoLo;
    case LimitState::kLo:
      return LimitIndex::kLo;
    case LimitState::kHi:
      return LimitIndex::kHi;
    case LimitState::kHiHi:
      return LimitIndex::kHiHi;
    case LimitState::kNormal:
      break;
  }
  return std::nullopt;
}

}  // namespace

LimitAlarmCondition::LimitAlarmCondition(std::shared_ptr<const LimitAlarmDefinition> definition)
    : definition_(std::move(definition)) {}

std::uint32_t LimitAlarmCondition::category_id() const { return kLimitCategoryId; }

LimitState LimitAlarmCondition::StateOf(const LimitAlarmDefinition& definition, double value) {
  // Every comparison with NaN is false, so NaN falls through to normal.
  const auto reached_low = [&](LimitIndex index) {
    const AlarmSubCondition& sub = Limit(definition, index);
    return sub.enabled && value <= sub.limit;
  };
  const auto reached_high = [&](LimitIndex index) {
    const AlarmSubCondition& sub = Limit(definition, index);
    return sub.enabled && value >= sub.limit;
  };
  // The outer limit of each side goes first, because a value that reaches it normally reaches the
  // inner one too. With limits 10, 20, 80 and 90, all enabled, 5 gives LO_LO, 15 LO, 85 HI and 95
  // HI_HI. With LO_LO disabled, 5 falls through to LO.
  if (reached_low(LimitIndex::kLoLo)) return LimitState::kLoLo;
  if (reached_low(LimitIndex::kLo)) return LimitState::kLo;
  if (reached_high(LimitIndex::kHiHi)) return LimitState::kHiHi;
  if (reached_high(LimitIndex::kHi)) return LimitState::kHi;
  return LimitState::kNormal;
}

int LimitAlarmCondition::StateOf(const Variant& converted) const {
  // The r8() call relies on value_type() being VT_R8. Transition casts the int back to LimitState.
  return static_cast<int>(StateOf(*definition_, converted.r8()));
}

HResult LimitAlarmCondition::DefineSubConditions(EventCondition& condition) {
  std::array<std::u16string, kLimitSubConditions> descriptions;
  // All messages are formatted before the first call on the condition, so it is not left half
  // defined while a text is being made.
  for (std::size_t i = 0; i < kLimitSubConditions; ++i) {
    descriptions[i] = FormatLocked(definition_->limits[i].message);
  }
  for (std::size_t i = 0; i < kLimitSubConditions; ++i) {
    const std::u16string name = kLimitSubConditionNames[i];
    HResult hr = condition.DefineSubCondition(name, SeverityOf(definition_->limits[i].severity));
    if (Failed(hr)) return hr;
    hr = condition.SetSubConditionDefinition(name, kLimitDefinitionText);
    if (Failed(hr)) return hr;
    hr = condition.SetSubConditionDescription(name, descriptions[i]);
    if (Failed(hr)) return hr;
    // A disabled sub-condition never activates: its limit would tell clients of a bound that
    // does not hold.
    if (definition_->limits[i].enabled) {
      hr = condition.SetSubConditionLimit(name, definition_->limits[i].limit);
      if (Failed(hr)) return hr;
    }
  }
  return S_OK;
}

Variant LimitAlarmCondition::LimitAttribute(LimitIndex index) const {
  const AlarmSubCondition& sub = Limit(*definition_, index);
  return sub.enabled ? Variant::R8(sub.limit) : Variant();
}

HResult LimitAlarmCondition::Transition(EventCondition& condition, int state,
                                        const Variant& converted, FileTime time) {
  const std::optional<LimitIndex> index = SubConditionOf(static_cast<LimitState>(state));
  bool ack_required = false;
  if (index.has_value()) {
    const AlarmSubCondition& sub = Limit(*definition_, *index);
    // A disabled sub-condition keeps the recorded state and tells nothing.
    if (!sub.enabled) return S_OK;
    ack_required = sub.ack_required;
  }
  // The flag goes in before the activation or return to normal, so it is already in place when the
  // state changes.
  HResult hr = condition.SetAckRequired(ack_required);
  if (Failed(hr)) return hr;

  // These stay VT_EMPTY unless the new state has such a limit, and they are sent even then, to
  // clear what the last state left. With LO_LO at 10 and LO at 20, going from LO_LO to LO sends
  // exceeded 20, next 10 and an empty previous, which wipes the 20 that LO_LO had put there.
  Variant exceeded;
  Variant next;
  Variant previous;
  if (!index.has_value()) {
    hr = condition.ReturnToNormal(time);
  } else {
    exceeded = LimitAttribute(*index);
    switch (*index) {
      case LimitIndex::kLo:
        next = LimitAttribute(LimitIndex::kLoLo);
        break;
      case LimitIndex::kHi:
        next = LimitAttribute(LimitIndex::kHiHi);
        break;
      case LimitIndex::kLoLo:
        previous = LimitAttribute(LimitIndex::kLo);
        break;
      case LimitIndex::kHiHi:
        previous = LimitAttribute(LimitIndex::kHi);
        break;
    }
    hr = condition.ActivateSubCondition(kLimitSubConditionNames[static_cast<std::size_t>(*index)],
                                        time);
  }
  if (Failed(hr)) return hr;
  hr = condition.SetTime(time);
  if (Failed(hr)) return hr;

  const std::pair<std::uint32_t, Variant> attributes[] = {
      {kCvAttributeId, converted},
      {kDeadbandAttributeId, Variant::R8(definition_->deadband)},
      {kLimitValueExceededAttributeId, std::move(exceeded)},
      {kNextLimAttributeId, std::move(next)},
      {kPrevLimAttributeId, std::move(previous)},
  };
  for (const auto& [id, value] : attributes) {
    hr = condition.SetAttribute(id, value);
    if (Failed(hr)) return hr;
  }
  return S_OK;
}

}  // namespace t35
