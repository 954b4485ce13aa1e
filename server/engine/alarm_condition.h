// What the two kinds of alarm condition share: one condition per (data item, alarm definition)
// pair, which evaluates each new value of the item against its definition and drives the event
// server's condition for that source. The base keeps the item's identity, the quality last told,
// the state last evaluated and the bracketing of every value (BeginUpdate ... CommitUpdate); the
// kinds (limit_alarm_condition.h, digital_alarm_condition.h) give the initial definition, the
// state of a value and what a transition tells.
//
// Evaluation: a value whose error is a failure is ignored. Otherwise its quality is told when it
// differs from the last one told (with the value's time); a value of good quality is then
// converted to the kind's type by the OLE Automation rules and its state computed. The first
// evaluated value always makes a transition, later ones only when the state changes. A
// transition into an alarm (sub-)condition that the definition disables records the state and
// tells nothing.
//
// Threads: every call is thread-safe; one lock per condition, held for the whole of a call and
// around every call into the event server's condition (so two updates never interleave).
// Lock order: the owning subscription's lock -> a condition's lock -> the event server's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/variant.h"
#include "server/config/address_nodes.h"
#include "server/engine/alarm_definition.h"
#include "toolkit/data_value.h"
#include "toolkit/event_types.h"

namespace t35 {

class AlarmCondition {
 public:
  virtual ~AlarmCondition() = default;
  AlarmCondition(const AlarmCondition&) = delete;
  AlarmCondition& operator=(const AlarmCondition&) = delete;

  // --- Identity (set before Initialize) ---

  // The item's node lends its alarm text to the messages; null gives an empty text.
  void SetItem(std::shared_ptr<const DataItemNode> item);
  // The fully qualified item ID: what the subscription adds to its internal group.
  void SetItemID(std::u16string item_id);
  // Stored for the caller; evaluation does not use it.
  void SetSourceName(std::u16string source_name);
  // The printf-like format of the messages (the engine's "DefaultAlarmMessageFormat").
  void SetMessageFormat(std::u16string format);
  std::u16string item_id() const;
  std::u16string source_name() const;
  // The ID of the event category the kind's conditions belong to (looked up by the caller).
  virtual std::uint32_t category_id() const = 0;
  // The condition name of the kind ("DIGITAL_EXCEPTION" or "LIMIT_EXCEEDED").
  virtual const char16_t* condition_name() const = 0;

  // --- Evaluation ---

  // Keeps `condition` and gives it its definition, in this order: the condition message (index
  // 0, the definition's flag, the formatted text), `category`, then the kind's sub-conditions
  // (severity, definition text, description). Not bracketed by an update.
  //   S_OK
  //   E_INVALIDARG          null `condition` (nothing is kept)
  //   E_FAIL                null `category` (the category was not found; the condition
  //                         message is already set)
  //   the condition's code  the first call that failed; the calls after it are not made
  HResult Initialize(std::shared_ptr<EventCondition> condition, const EventCategory* category);

  // One value of the item as the internal group delivered it.
  //   S_OK                  told what changed (or nothing changed)
  //   S_FALSE               nothing evaluated: `error` is a failure (not even the quality is
  //                         told), the quality is not good, or the value does not convert
  //   E_FAIL                not initialised
  //   the condition's code  a call into it failed: the rest of that update is skipped but
  //                         the update is still committed, and the call ends (a failed
  //                         quality is told again with the next value; a transition's state
  //                         stays recorded)
  HResult OnValue(const Variant& value, std::uint16_t quality, FileTime timestamp, HResult error);
  // Tells a quality that differs from the last one told, with its time, in one update.
  // S_OK, E_FAIL when not initialised, or the condition's code as OnValue.
  HResult SetQuality(std::uint16_t quality, FileTime timestamp);

 protected:
  AlarmCondition() = default;

  // The definition's common part.
  virtual const AlarmDefinition& definition() const = 0;
  // The kind's part of Initialize, with the lock held: define the sub-conditions.
  virtual HResult DefineSubConditions(EventCondition& condition) = 0;
  // The kind's value type (VT_R8 or VT_BOOL) and the state of a converted value.
  virtual VarType value_type() const = 0;
  virtual int StateOf(const Variant& converted) const = 0;
  // Tells the transition into `state` (already recorded) for `converted` at `time`.
  virtual HResult Transition(EventCondition& condition, int state, const Variant& converted,
                             FileTime time) = 0;
  // A definition's severity in the range the event server takes (kMinSeverity..kMaxSeverity):
  // an empty cell gives 0, which would leave the sub-condition undefined and the alarm silent.
  static std::uint32_t SeverityOf(std::int32_t severity);
  // The definition's text filled into the message format with the item's alarm text (with the
  // lock held).
  std::u16string FormatLocked(const std::u16string& message) const;

 private:
  HResult SetQualityLocked(std::uint16_t quality, FileTime timestamp);
  // Begins an update, runs `step` and commits: the step's failure, else the commit's result.
  template <typename Step>
  HResult InUpdateLocked(Step step);

  mutable std::mutex mu_;
  std::shared_ptr<const DataItemNode> item_;   // guarded by mu_
  std::u16string item_id_;                     // guarded by mu_
  std::u16string source_name_;                 // guarded by mu_
  std::u16string format_;                      // guarded by mu_
  std::shared_ptr<EventCondition> condition_;  // guarded by mu_
  // The quality last told; the event server's conditions start good.
  std::uint16_t quality_ = kQualityGood;  // guarded by mu_
  int last_state_ = 0;            // guarded by mu_
  bool evaluated_ = false;        // guarded by mu_
};

}  // namespace t35
