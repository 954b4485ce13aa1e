// The event server's condition for one (source, condition name): its definition (category,
// sub-conditions, message), its state (active, acked, quality, severity, the activation's time
// and cookie, attributes) and the notifications its changes produce. The product drives it
// through EventCondition (event_types.h); the event server adds acknowledgement, queries and
// refresh through the calls below.
//
// Threads: every call is thread-safe; one lock per condition guards everything and is held
// while a notification is handed to the sink, so the notifications of one condition reach the
// sink in the order of its changes.
// Lock order: a condition's lock -> whatever the sink takes (the server's registry lock, the
// subscription list lock, a subscription's lock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/event_server.h"
#include "toolkit/event_types.h"

namespace t35 {

// Where a condition sends its notifications (the event server). Called with the condition's
// lock held; must not call back into the condition.
class ConditionSink {
 public:
  virtual ~ConditionSink() = default;
  virtual void Publish(const EventNotification& notification) = 0;
};

class ServerCondition final : public EventCondition {
 public:
  // Enabled, inactive, acknowledged, quality good, no category. `sink` must stay valid until
  // Detach has returned.
  ServerCondition(std::u16string source, std::u16string name, ConditionSink* sink);

  const std::u16string& source() const { return source_; }
  const std::u16string& name() const { return name_; }

  // EventCondition.
  HResult SetCategory(const EventCategory& category) override;
  HResult DefineSubCondition(const std::u16string& name, std::uint32_t severity) override;
  HResult SetSubConditionDefinition(const std::u16string& name,
                                    const std::u16string& text) override;
  HResult SetSubConditionDescription(const std::u16string& name,
                                     const std::u16string& text) override;
  HResult SetSubConditionLimit(const std::u16string& name, double limit) override;
  HResult SetConditionMessage(std::uint32_t index, bool use, const std::u16string& text) override;
  HResult BeginUpdate() override;
  HResult CommitUpdate() override;
  HResult SetQuality(std::uint16_t quality) override;
  HResult SetTime(FileTime time) override;
  HResult SetAckRequired(bool required) override;
  HResult ActivateSubCondition(const std::u16string& name, FileTime time) override;
  HResult Activate(FileTime time) override;
  HResult ReturnToNormal(FileTime time) override;
  HResult SetAttribute(std::uint32_t attribute_id, const Variant& value) override;

  // The acknowledgement of the activation (`active_time`, `cookie`) at `now`:
  //   S_OK                a notification with kChangeAckState (and kChangeAttribute when the
  //                       category's "ACK COMMENT" attribute changed) whose actor is
  //                       `acknowledger`; inside an open update it goes out with the commit
  //   OPC_E_INVALIDTIME   the time or cookie are not those of the current activation
  //   OPC_S_ALREADYACKED  the condition is acknowledged already
  //   E_INVALIDARG        an empty acknowledger
  HResult Acknowledge(FileTime active_time, std::uint32_t cookie,
                      const std::u16string& acknowledger, const std::u16string& comment,
                      FileTime now);
  // A comment on the activation (`active_time`, `cookie`; 0 and 0 for a condition never
  // activated) at `now`, by `user`:
  //   S_OK                the category's "ACK COMMENT" attribute (when it has one) holds
  //                       `comment`, and one notification with kChangeAttribute whose actor is
  //                       `user` goes out, even when the text was there already (a comment is
  //                       news by itself); inside an open update it goes out with the commit
  //   OPC_E_INVALIDTIME   the time or cookie are not those of the current activation
  //   E_INVALIDARG        an empty user
  HResult Comment(FileTime active_time, std::uint32_t cookie, const std::u16string& user,
                  const std::u16string& comment, FileTime now);
  // The condition as a refresh sends it (`refresh` set, the last change's mask), or nothing
  // when it is not retained (inactive and acknowledged).
  std::optional<EventNotification> RetainedNotification() const;
  ConditionState State() const;
  // Stops sending: once this returns, the sink is never called again. Changes are still kept.
  void Detach();

 private:
  struct SubCondition {
    std::u16string name;
    std::uint32_t severity = kMinSeverity;
    std::u16string definition;
    std::u16string description;
    std::optional<double> limit;
  };

  SubCondition* FindSubLocked(const std::u16string& name);
  std::u16string MessageLocked() const;
  bool RetainedLocked() const;
  EventNotification NotificationLocked(std::uint16_t mask, FileTime time,
                                       const std::u16string& actor) const;
  // Sends `mask` now, or adds it to the open update.
  void ChangedLocked(std::uint16_t mask);
  void SendLocked(std::uint16_t mask, FileTime time, const std::u16string& actor);
  HResult ActivateLocked(std::size_t index, FileTime time);
  // Puts `text` in the category's "ACK COMMENT" attribute; whether that changed it.
  bool SetAckCommentLocked(const std::u16string& text);
  // Sends `mask` with `actor` now, or adds both to the open update.
  void ChangedByLocked(std::uint16_t mask, const std::u16string& actor, FileTime now);

  const std::u16string source_;
  const std::u16string name_;

  mutable std::mutex mu_;
  ConditionSink* sink_;                    // guarded by mu_; null once detached
  std::optional<EventCategory> category_;  // guarded by mu_
  std::vector<SubCondition> subs_;         // guarded by mu_, in definition order
  bool use_message_ = false;               // guarded by mu_
  std::u16string message_text_;            // guarded by mu_
  std::uint16_t state_ = kConditionEnabled | kConditionAcked;  // guarded by mu_
  std::uint16_t quality_ = 0xC0;                               // guarded by mu_
  FileTime time_ = 0;                            // guarded by mu_: the next notification's time
  bool ack_required_next_ = false;               // guarded by mu_: for the next activation
  std::optional<std::size_t> current_sub_;       // guarded by mu_: active, else the last that was
  std::uint32_t severity_ = kMinSeverity;        // guarded by mu_
  FileTime active_time_ = 0;                     // guarded by mu_
  std::uint32_t cookie_ = 0;                     // guarded by mu_
  FileTime last_change_ = 0;                     // guarded by mu_
  std::uint16_t last_mask_ = 0;                  // guarded by mu_: of the last notification
  FileTime ack_time_ = 0;                        // guarded by mu_
  std::u16string acknowledger_;                  // guarded by mu_
  std::u16string ack_comment_;                   // guarded by mu_
  std::map<std::uint32_t, Variant> attributes_;  // guarded by mu_: those holding a value
  bool updating_ = false;                        // guarded by mu_: BeginUpdate without Commit
  std::uint16_t pending_mask_ = 0;               // guarded by mu_: changes of the open update
  std::u16string pending_actor_;                 // guarded by mu_: an ack inside the open update
};

}  // namespace t35
