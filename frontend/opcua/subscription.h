// One subscription: its revised settings, its monitored items with the groups that hold them,
// and its publishing state machine (keep-alive and lifetime counters, sequence numbers, the
// retransmission queue). Each publishing cycle asks OnCycle what to send; a late subscription
// (something to send and no Publish waiting at its cycle) answers the next Publish at once.
// Threads: plain data; the subscription service guards every subscription with its lock.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/monitored_item.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_types.h"
#include "toolkit/group.h"

namespace t35::ua {

inline constexpr double kMinPublishingIntervalMs = 50;
inline constexpr double kMaxPublishingIntervalMs = 3600000;
inline constexpr std::uint32_t kDefaultKeepAliveCount = 10;
// A keep-alive comes at least this often (ms), whatever the client asked.
inline constexpr double kMaxKeepAliveTimeMs = 3600000;
inline constexpr std::uint32_t kMinLifetimeKeepAlives = 3;
// The server's own bound on the notifications of one message, so that a burst of 10,000
// changes goes out as several messages of bounded size.
inline constexpr std::uint32_t kMaxNotificationsPerMessage = 10000;

struct SubscriptionSettings {
  double publishing_interval_ms = kMinPublishingIntervalMs;
  std::uint32_t lifetime_count = kMinLifetimeKeepAlives * kDefaultKeepAliveCount;
  std::uint32_t max_keep_alive_count = kDefaultKeepAliveCount;
  std::uint32_t max_notifications = kMaxNotificationsPerMessage;
  std::uint8_t priority = 0;
};

// The settings in force for what a client asked (see SubscriptionService::CreateSubscription).
SubscriptionSettings ReviseSettings(double publishing_interval_ms, std::uint32_t lifetime_count,
                                    std::uint32_t max_keep_alive_count,
                                    std::uint32_t max_notifications, std::uint8_t priority);

// Which group of the subscription holds an engine item.
struct GroupKey {
  std::uint32_t rate_ms = 0;
  float percent_deadband = 0;
  friend auto operator<=>(const GroupKey&, const GroupKey&) = default;
};

struct GroupEntry {
  std::shared_ptr<Group> group;
  std::size_t items = 0;
};

class Subscription {
 public:
  enum class Send { kNothing, kNotification, kKeepAlive };

  Subscription(std::uint32_t id, std::uint32_t session, const SubscriptionSettings& settings,
               bool publishing_enabled);

  std::uint32_t id() const { return id_; }
  std::uint32_t session() const { return session_; }
  const SubscriptionSettings& settings() const { return settings_; }
  void set_settings(const SubscriptionSettings& settings) { settings_ = settings; }
  bool publishing_enabled() const { return publishing_enabled_; }
  void set_publishing_enabled(bool enabled) { publishing_enabled_ = enabled; }

  // --- The publishing cycle ---

  // One cycle: what to send now with a waiting Publish (`request_waiting`), or nothing (the
  // subscription then turns late when it had something to send). Counts the keep-alive and
  // the lifetime (a cycle without a waiting Publish).
  Send OnCycle(bool request_waiting);
  // What a late subscription sends with a Publish that arrived; kNothing when not late.
  Send OnLatePublish();
  bool late() const { return late_; }
  // A Publish of its session arrived.
  void ResetLifetime() { lifetime_counter_ = 0; }
  bool expired() const { return lifetime_counter_ >= settings_.lifetime_count; }
  // Whether a NotificationMessage would carry something (drops ready entries gone stale).
  bool HasNotifications();
  // The sequence number the next NotificationMessage gets.
  std::uint32_t next_sequence_number() const { return next_sequence_; }

  // The next NotificationMessage (its ready items' queued values and events, at most
  // max_notifications in all), kept for retransmission, into `response`; more_notifications
  // when some stay queued. Values go in a DataChangeNotification, events in an
  // EventNotificationList after it; a message carries only the kinds it has.
  void TakeNotification(DateTime publish_time, PublishResponse* response);
  // A keep-alive: no data, the next sequence number (not used up).
  void KeepAlive(DateTime publish_time, PublishResponse* response);
  // Frees a retransmission entry: Good or BadSequenceNumberUnknown.
  StatusCode Acknowledge(std::uint32_t sequence_number);
  // The kept message, or null.
  const NotificationMessage* Retransmission(std::uint32_t sequence_number) const;

  // --- Items ---

  // A value for the item: queued, and the item listed as ready when it reports.
  void Enqueue(std::uint32_t item_id, MonitoredItem& item, DataValue value);
  // An event for an event item (its selected fields): queued (with the overflow event
  // `overflow` makes when one was lost), and the item listed as ready when it reports.
  template <typename MakeOverflow>
  void EnqueueEvent(std::uint32_t item_id, MonitoredItem& item, std::vector<Variant> fields,
                    MakeOverflow overflow) {
    if (!item.events->queue.Push(std::move(fields))) item.events->queue.MarkOverflow(overflow());
    ListIfReady(item_id, item);
  }
  // Lists the item as ready when it reports and has values queued (after a mode change).
  void ListIfReady(std::uint32_t item_id, MonitoredItem& item);
  // An item leaves the group of `key`; the service then retires a group left empty.
  void LeaveGroup(const GroupKey& key) {
    const auto it = groups.find(key);
    if (it != groups.end() && it->second.items > 0) --it->second.items;
  }
  // The item stops reporting (mode change, removal): its ready entry goes stale.
  static void Unlist(MonitoredItem& item) { item.ready = false; }

  std::unordered_map<std::uint32_t, MonitoredItem> items;
  std::map<GroupKey, GroupEntry> groups;
  std::uint32_t next_item_id = 1;
  std::int64_t next_due_ms = 0;  // the next publishing cycle, by the service's clock
  bool deleted = false;

 private:
  void FillAvailable(PublishResponse* response) const;
  // The item of a ready entry, or null for a stale entry.
  MonitoredItem* ReadyItem(std::uint32_t item_id);

  const std::uint32_t id_;
  const std::uint32_t session_;
  SubscriptionSettings settings_;
  bool publishing_enabled_ = true;
  bool late_ = false;
  bool message_sent_ = false;  // a message (or keep-alive) went out since creation
  std::uint32_t keep_alive_counter_ = 0;
  std::uint32_t lifetime_counter_ = 0;
  std::uint32_t next_sequence_ = 1;
  // Items with values to report, in the order they came; an entry whose item went, stopped
  // reporting or was listed again is stale and skipped.
  std::deque<std::uint32_t> ready_;
  std::deque<NotificationMessage> retransmission_;
};

// The sequence number after `n` (0 is never used).
constexpr std::uint32_t NextSequenceNumber(std::uint32_t n) { return n == 0xFFFFFFFFu ? 1 : n + 1; }

}  // namespace t35::ua
