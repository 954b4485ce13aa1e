/*
 * Drives one event condition from the values of one data item. Initialize hands over the
 * definition and must come before OnValue and SetQuality, which otherwise return E_FAIL. OnValue
 * tells a changed quality first, in an update of its own, then converts a good value and lets the
 * derived kind tell a changed state in a second update. The derived hooks run with mu_ held; as
 * std::mutex is not recursive, they must not call the public methods that lock it.
 */
#include "server/engine/alarm_condition.h"

#include <utility>

#include "platform/ole_change_type.h"
#include "server/engine/alarm_message.h"

namespace t35 {

namespace {
// The one condition message a condition has.
constexpr std::uint32_t kConditionMessageIndex = 0;
}  // namespace

void AlarmCondition::SetItem(std::shared_ptr<const DataItemNode> item) {
  std::scoped_lock lock(mu_);
  item_ = std::move(item);
}

void AlarmCondition::SetItemID(std::u16string item_id) {
  std::scoped_lock lock(mu_);
  item_id_ = std::move(item_id);
}

void AlarmCondition::SetSourceName(std::u16string source_name) {
  std::scoped_lock lock(mu_);
  source_name_ = std::move(source_name);
}

void AlarmCondition::SetMessageFormat(std::u16string format) {
  std::scoped_lock lock(mu_);
  format_ = std::move(format);
}

std::u16string AlarmCondition::item_id() const {
  std::scoped_lock lock(mu_);
  return item_id_;
}

std::u16string AlarmCondition::source_name() const {
  std::scoped_lock lock(mu_);
  return source_name_;
}

// Reads the item and format as they are now: setting either after Initialize does not alter the
// condition message already handed over.
std::u16string AlarmCondition::FormatLocked(const std::u16string& message) const {
  const std::u16string no_text;
  return FormatAlarmMessage(format_, item_ != nullptr ? item_->alarm_text : no_text, message);
}

std::uint32_t AlarmCondition::SeverityOf(std::int32_t severity) {
  if (severity < static_cast<std::int32_t>(kMinSeverity)) return kMinSeverity;
  if (severity > static_cast<std::int32_t>(kMaxSeverity)) return kMaxSeverity;
  return static_cast<std::uint32_t>(severity);
}

HResult AlarmCondition::Initialize(std::shared_ptr<EventCondition> condition,
                                   const EventCategory* category) {
  if (condition == nullptr) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  condition_ = std::move(condition);
  const AlarmDefinition& def = definition();
  HResult hr = condition_->SetConditionMessage(kConditionMessageIndex, def.condition_message_flag,
                                               FormatLocked(def.condition_message));
  if (Failed(hr)) return hr;
  if (category == nullptr) return E_FAIL;
  hr = condition_->SetCategory(*category);
  if (Failed(hr)) return hr;
  return DefineSubConditions(*condition_);
}

// Commits even when the step failed, so that no update stays open. If both fail, the caller gets
// the commit's code.
template <typename Step>
HResult AlarmCondition::InUpdateLocked(Step step) {
  HResult hr = condition_->BeginUpdate();
  if (Failed(hr)) return hr;
  const HResult step_hr = step();
  hr = condition_->CommitUpdate();
  if (Failed(hr)) return hr;
  return Failed(step_hr) ? step_hr : hr;
}

HResult AlarmCondition::SetQualityLocked(std::uint16_t quality, FileTime timestamp) {
  HResult hr = condition_->SetQuality(quality);
  if (Failed(hr)) return hr;
  // Kept only once told, so that a refused quality is told again with the next value.
  quality_ = quality;
  return condition_->SetTime(timestamp);
}

HResult AlarmCondition::SetQuality(std::uint16_t quality, FileTime timestamp) {
  std::scoped_lock lock(mu_);
  if (condition_ == nullptr) return E_FAIL;
  // An unchanged quality would make an empty update: none is begun.
  if (quality == quality_) return S_OK;
  return InUpdateLocked([&] { return SetQualityLocked(quality, timestamp); });
}

HResult AlarmCondition::OnValue(const Variant& value, std::uint16_t quality, FileTime timestamp,
                                HResult error) {
  std::scoped_lock lock(mu_);
  if (condition_ == nullptr) return E_FAIL;
  if (Failed(error)) return S_FALSE;
  if (quality != quality_) {
    const HResult hr = InUpdateLocked([&] { return SetQualityLocked(quality, timestamp); });
    if (Failed(hr)) return hr;
  }
  // The last state survives a bad quality: when the quality turns good again with the same state,
  // no transition is made.
  if (!IsGoodQuality(quality)) return S_FALSE;
  Variant converted;
  if (Failed(OleChangeType(value, value_type(), &converted))) return S_FALSE;
  // An unchanged state would make an empty update: none is begun.
  const int state = StateOf(converted);
  // Without evaluated_, a first value of state 0 would match the initial last_state_ and never be
  // told.
  if (evaluated_ && state == last_state_) return S_OK;
  // Recorded before the transition is told, so a failed transition is not repeated until the state
  // changes.
  last_state_ = state;
  evaluated_ = true;
  return InUpdateLocked([&] { return Transition(*condition_, state, converted, timestamp); });
}

}  // namespace t35
