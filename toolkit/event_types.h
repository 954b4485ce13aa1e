// The vocabulary of the engine's Alarms and Events side (OPC AE 1.1): event types, categories
// with their attributes, condition states and change masks, the notification that reaches
// subscribers, and the interface through which a product drives one condition. Plain data and
// one interface; event_server.h holds the machinery.
// Threads: the structs are values, copied freely; EventCondition's contract is in its comment.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/variant.h"

namespace t35 {

// OPC AE status codes the event server returns.
inline constexpr HResult OPC_S_ALREADYACKED = MakeHResult(0x00040200u);
inline constexpr HResult OPC_S_INVALIDBUFFERTIME = MakeHResult(0x00040201u);
inline constexpr HResult OPC_S_INVALIDMAXSIZE = MakeHResult(0x00040202u);
inline constexpr HResult OPC_E_INVALIDTIME = MakeHResult(0xC0040204u);
inline constexpr HResult OPC_E_BUSY = MakeHResult(0xC0040205u);

// Event types (a bit each, as OPC AE numbers them).
inline constexpr std::uint32_t kSimpleEvent = 1;
inline constexpr std::uint32_t kTrackingEvent = 2;
inline constexpr std::uint32_t kConditionEvent = 4;
inline constexpr std::uint32_t kAllEvents = kSimpleEvent | kTrackingEvent | kConditionEvent;

// Severities lie in kMinSeverity..kMaxSeverity.
inline constexpr std::uint32_t kMinSeverity = 1;
inline constexpr std::uint32_t kMaxSeverity = 1000;

// Condition state bits (OPC_CONDITION_*).
inline constexpr std::uint16_t kConditionEnabled = 0x0001;
inline constexpr std::uint16_t kConditionActive = 0x0002;
inline constexpr std::uint16_t kConditionAcked = 0x0004;

// What changed in a condition notification (OPC_CHANGE_*).
inline constexpr std::uint16_t kChangeActiveState = 0x0001;
inline constexpr std::uint16_t kChangeAckState = 0x0002;
inline constexpr std::uint16_t kChangeEnableState = 0x0004;
inline constexpr std::uint16_t kChangeQuality = 0x0008;
inline constexpr std::uint16_t kChangeSeverity = 0x0010;
inline constexpr std::uint16_t kChangeSubCondition = 0x0020;
inline constexpr std::uint16_t kChangeMessage = 0x0040;
inline constexpr std::uint16_t kChangeAttribute = 0x0080;

struct EventAttribute {
  std::uint32_t id = 0;
  std::u16string name;
  VarType type = VT_EMPTY;
};

struct EventCategory {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t event_type = kSimpleEvent;  // one of the three bits
  std::vector<EventAttribute> attributes;   // in registration order
};

// One event or condition transition as subscribers receive it.
struct EventNotification {
  std::uint32_t event_type = kSimpleEvent;
  std::u16string source;
  FileTime time = 0;
  std::u16string message;
  std::uint32_t category = 0;
  std::uint32_t severity = kMinSeverity;
  // Tracking events: who made the change (may be empty).
  std::u16string actor;
  // Condition events only.
  std::u16string condition;
  std::u16string sub_condition;  // the active sub-condition, else the last one that was
  std::uint16_t change_mask = 0;
  std::uint16_t new_state = 0;    // kCondition* bits after the change
  std::uint16_t quality = 0xC0;
  bool ack_required = false;      // the condition waits for an acknowledgement
  FileTime active_time = 0;       // of the sub-condition that went active last; the ack key
  std::uint32_t cookie = 0;       // the condition's cookie: the ack key with active_time
  bool refresh = false;           // delivered by a Refresh (change_mask then repeats the
                                  // condition's last change), not by a change
  // The attributes that hold a value, in the category's order.
  std::vector<std::pair<std::uint32_t, Variant>> attributes;
};

// One condition of the event server, for one (source, condition name). The product drives it;
// the event server turns its changes into notifications. Every call is thread-safe and returns
// at once.
//
// Updates: calls between BeginUpdate and CommitUpdate are gathered, and CommitUpdate sends at
// most one notification carrying every change (the change mask is the union). Outside an update
// each call that changes the condition's state, quality, severity, message or an attribute
// sends its own notification. Setting what a condition already holds changes nothing and sends
// nothing. Definition calls (category, sub-conditions, texts) never send anything.
// Updates do not nest: one BeginUpdate per CommitUpdate; the product makes both calls, and the
// changes between them, under a lock of its own, so that two updates never interleave.
class EventCondition {
 public:
  virtual ~EventCondition() = default;

  // --- Definition (before the first update) ---
  // E_INVALIDARG for a category whose event type is not kConditionEvent.
  virtual HResult SetCategory(const EventCategory& category) = 0;
  // Adds or redefines a sub-condition; E_INVALIDARG for a severity outside 1..1000 or an empty
  // name.
  virtual HResult DefineSubCondition(const std::u16string& name, std::uint32_t severity) = 0;
  // E_INVALIDARG for a sub-condition that is not defined.
  virtual HResult SetSubConditionDefinition(const std::u16string& name,
                                            const std::u16string& text) = 0;
  virtual HResult SetSubConditionDescription(const std::u16string& name,
                                             const std::u16string& text) = 0;
  // The limit the sub-condition stands for (a limit alarm's HI at 80), which clients of limit
  // alarms read with the condition; only sub-conditions that have one are given one.
  // E_INVALIDARG for a sub-condition that is not defined.
  virtual HResult SetSubConditionLimit(const std::u16string& name, double limit) = 0;
  // The message of the condition (index 0; E_INVALIDARG for another index). With `use` false
  // the notifications carry the active sub-condition's description instead.
  virtual HResult SetConditionMessage(std::uint32_t index, bool use, const std::u16string& text) = 0;

  // --- Changes ---
  // E_FAIL when an update is already open (BeginUpdate) or none is (CommitUpdate).
  virtual HResult BeginUpdate() = 0;
  virtual HResult CommitUpdate() = 0;
  virtual HResult SetQuality(std::uint16_t quality) = 0;
  // The time the next notification carries.
  virtual HResult SetTime(FileTime time) = 0;
  // Whether the next activation leaves the condition unacknowledged.
  virtual HResult SetAckRequired(bool required) = 0;
  // Active in sub-condition `name` since `time`: acked unless ack is required, a new cookie.
  // E_INVALIDARG for a sub-condition that is not defined.
  virtual HResult ActivateSubCondition(const std::u16string& name, FileTime time) = 0;
  // Active in the condition's only sub-condition (the first defined); E_FAIL without one.
  virtual HResult Activate(FileTime time) = 0;
  // Inactive since `time`; an unacknowledged condition stays so until acknowledged. On a
  // condition that is inactive already it changes nothing but the time the next notification
  // carries.
  virtual HResult ReturnToNormal(FileTime time) = 0;
  // An attribute of the condition's category; VT_EMPTY clears it. E_INVALIDARG for an ID the
  // category does not have (or no category set).
  virtual HResult SetAttribute(std::uint32_t attribute_id, const Variant& value) = 0;
};

}  // namespace t35
