// The engine's Alarms and Events server (OPC AE 1.1): the registered event space (categories
// with their attributes, condition names with their sub-conditions), the conditions per
// (source, condition name), simple and tracking events, acknowledgement, event subscriptions
// with their filters and refresh, and the areas and sources that clients browse. The product
// registers its event space and drives its conditions (EventCondition); clients (the OPC UA front
// end, tolvane35ctl) subscribe, acknowledge and browse.
//
// Retained conditions: a condition is retained while it is active, or inactive and not yet
// acknowledged. Refresh (event_subscription.h) replays those.
//
// Threads: every call is thread-safe and returns without waiting on I/O; notifications are
// delivered on the AE task pool (event_subscription.h). The registry of categories, condition
// names, conditions and areas has one lock; each condition has its own.
// Lock order: a condition's lock -> the server's registry lock -> the subscription list lock
// -> a subscription's lock. Product locks (an alarm's) are taken before a condition's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "toolkit/event_subscription.h"
#include "toolkit/event_types.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35 {

// A condition's state as a client queries it.
struct ConditionState {
  std::u16string source;
  std::u16string condition;
  std::uint32_t category = 0;
  std::u16string sub_condition;  // active, else the last that was; empty before any activation
  std::uint16_t state = kConditionEnabled | kConditionAcked;
  std::uint16_t quality = 0xC0;
  bool ack_required = false;  // waits for an acknowledgement (not acked)
  std::uint32_t severity = kMinSeverity;
  std::u16string message;
  FileTime active_time = 0;
  FileTime last_change = 0;
  FileTime ack_time = 0;
  std::uint32_t cookie = 0;
  std::u16string acknowledger;
  std::u16string ack_comment;
  std::vector<std::u16string> sub_conditions;  // defined, in definition order
  // The limits given (SetSubConditionLimit), in definition order; sub-conditions without one
  // are not listed.
  std::vector<std::pair<std::u16string, double>> sub_condition_limits;
  std::vector<std::pair<std::uint32_t, Variant>> attributes;  // that hold a value
};

class EventServer {
 public:
  // `pool`, `timers` and `clock` must outlive the server. `alarm_message_format` is the
  // engine's "DefaultAlarmMessageFormat", handed to the product's alarms as it stands.
  EventServer(TaskPool& pool, TimerQueue& timers, Clock& clock,
              std::u16string alarm_message_format);
  ~EventServer();  // Shutdown
  EventServer(const EventServer&) = delete;
  EventServer& operator=(const EventServer&) = delete;

  // --- Event space (registered once, before conditions and events use it) ---

  // S_OK; OPC_E_DUPLICATENAME (unchanged) for an ID already registered; E_INVALIDARG for an
  // event type other than one of the three bits, or two attributes with one ID.
  HResult RegisterCategory(const EventCategory& category);
  // Adds the sub-condition names (new ones appended, known ones kept) to the condition name,
  // registering it when new; `category` (0: none) lists the condition name under that category.
  // E_INVALIDARG for an empty name or an unknown non-zero category.
  HResult RegisterConditionName(const std::u16string& name,
                                const std::vector<std::u16string>& sub_conditions,
                                std::uint32_t category = 0);
  // Null when no category has that ID. The pointer stays valid for the server's life.
  const EventCategory* FindCategory(std::uint32_t id) const;
  std::vector<EventCategory> Categories(std::uint32_t event_types = kAllEvents) const;
  // The condition names registered for a category (in registration order), and the
  // sub-condition names of a condition name. E_INVALIDARG for unknown ones.
  HResult ConditionNames(std::uint32_t category, std::vector<std::u16string>* names) const;
  HResult SubConditionNames(const std::u16string& condition,
                            std::vector<std::u16string>* names) const;
  const std::u16string& alarm_message_format() const { return alarm_message_format_; }

  // --- Conditions ---

  // The condition for (source, condition name), made on first use: enabled, inactive,
  // acknowledged, quality good, no category. The source is added to the areas (AddSource with
  // no area) when unknown. E_INVALIDARG for an empty source or a condition name that is not
  // registered; E_FAIL after Shutdown.
  HResult FindOrCreateCondition(const std::u16string& source, const std::u16string& condition,
                                std::shared_ptr<EventCondition>* out);
  // S_OK with the state; E_INVALIDARG when no such condition exists.
  HResult QueryCondition(const std::u16string& source, const std::u16string& condition,
                         ConditionState* out) const;
  // Every condition's state, in creation order; `retained_only` keeps the retained ones.
  std::vector<ConditionState> Conditions(bool retained_only) const;

  // Acknowledges the activation identified by `active_time` and `cookie`. S_OK, sending a
  // notification with kChangeAckState whose actor is `acknowledger`, and the category's
  // attribute named kAckCommentName set to `comment` when the category has one;
  // OPC_S_ALREADYACKED when already acknowledged; OPC_E_INVALIDTIME when the time or cookie
  // are not those of the current activation; E_INVALIDARG for an unknown condition or an empty
  // acknowledger.
  HResult AckCondition(const std::u16string& source, const std::u16string& condition,
                       FileTime active_time, std::uint32_t cookie,
                       const std::u16string& acknowledger, const std::u16string& comment);

  // A comment on a condition (OPC UA's AddComment), made by `user` on the activation
  // identified by `active_time` and `cookie` (0 and 0 for a condition never activated). S_OK,
  // setting the category's attribute named kAckCommentName to `comment` when the category has
  // one and sending one notification with kChangeAttribute whose actor is `user`;
  // OPC_E_INVALIDTIME when the time or cookie are not those of the current activation;
  // E_INVALIDARG for an unknown condition or an empty user.
  HResult CommentCondition(const std::u16string& source, const std::u16string& condition,
                           FileTime active_time, std::uint32_t cookie, const std::u16string& user,
                           const std::u16string& comment);

  // --- Simple and tracking events ---

  // Sent to subscribers at once (no state is kept). E_INVALIDARG for an unknown category, one
  // of another event type, or a severity outside 1..1000; E_FAIL after Shutdown.
  HResult SimpleEvent(const std::u16string& source, FileTime time, const std::u16string& message,
                      std::uint32_t category, std::uint32_t severity);
  HResult TrackingEvent(const std::u16string& source, FileTime time,
                        const std::u16string& message, std::uint32_t category,
                        std::uint32_t severity, const std::u16string& actor);

  // --- Areas and sources ---

  // Places `source` in the area `area` (its names from the top down; empty: the root area),
  // making the areas that do not exist. A source lies in one area; placing it again moves it.
  HResult AddSource(const std::u16string& source, const std::vector<std::u16string>& area);
  // The areas and sources directly in the area `area` (its names joined with "."; "" is the
  // root), by name. E_INVALIDARG for an unknown area.
  HResult BrowseAreas(std::u16string_view area, std::vector<std::u16string>* areas,
                      std::vector<std::u16string>* sources) const;
  // The qualified name of the area a source lies in ("" for the root); E_INVALIDARG when the
  // source is unknown.
  HResult AreaOfSource(const std::u16string& source, std::u16string* area) const;

  // --- Subscriptions ---

  // A new subscription with the full filter. `revised_*` may be null (see
  // EventSubscription::SetBufferTime). E_INVALIDARG without a callback or output; E_FAIL after
  // Shutdown.
  HResult CreateSubscription(bool active, std::uint32_t buffer_time_ms, std::uint32_t max_size,
                             EventCallback callback, std::shared_ptr<EventSubscription>* out,
                             std::uint32_t* revised_buffer_time_ms,
                             std::uint32_t* revised_max_size);
  // No callback of the subscription starts after this returns; it waits for one running,
  // except when called from that callback. E_INVALIDARG for one this server does not hold.
  HResult RemoveSubscription(const std::shared_ptr<EventSubscription>& subscription);
  std::size_t subscription_count() const;

  // Removes every subscription, refuses new events and conditions. Idempotent; not from a
  // callback.
  void Shutdown();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  const std::u16string alarm_message_format_;
};

// The attribute an acknowledgement's comment goes to, by name (OPC AE leaves its ID to the
// server's categories).
inline constexpr std::u16string_view kAckCommentName = u"ACK COMMENT";

}  // namespace t35
