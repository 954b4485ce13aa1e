/*
 * Runs the publishing side of a subscription, from queued values to the messages that carry them.
 * Enqueue puts an item on the ready list, OnCycle or OnLatePublish decides what to send, and the
 * caller then carries the decision out with TakeNotification or KeepAlive. Only those last two
 * clear the late flag and restart the keep-alive count, so a decision to send has to be followed
 * by the matching call. Sent notifications stay in the retransmission queue until they are
 * acknowledged or newer ones push them out.
 */
#include "frontend/opcua/subscription.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "frontend/opcua/subscription_service.h"
#include "frontend/opcua/ua_event_structures.h"

namespace t35::ua {

SubscriptionSettings ReviseSettings(double publishing_interval_ms, std::uint32_t lifetime_count,
                                    std::uint32_t max_keep_alive_count,
                                    std::uint32_t max_notifications, std::uint8_t priority) {
  SubscriptionSettings s;
  // NaN fails both comparisons and takes the minimum.
  s.publishing_interval_ms = publishing_interval_ms >= kMinPublishingIntervalMs
                                 ? std::min(publishing_interval_ms, kMaxPublishingIntervalMs)
                                 : kMinPublishingIntervalMs;
  // The number of whole intervals that fit in the longest keep-alive time: 3600 at 1000 ms, 72000
  // at 50 ms, 1 at the longest interval.
  const auto most_keep_alives = static_cast<std::uint32_t>(
      std::max(1.0, std::floor(kMaxKeepAliveTimeMs / s.publishing_interval_ms)));
  s.max_keep_alive_count =
      max_keep_alive_count == 0 ? kDefaultKeepAliveCount : max_keep_alive_count;
  // Applied after the default is filled in, so the default is capped as well: at an interval of
  // 3600000 ms, 10 becomes 1.
  s.max_keep_alive_count = std::min(s.max_keep_alive_count, most_keep_alives);
  // Needs the capped keep-alive count. A count of 10 gives a lifetime of at least 30 cycles, and
  // the cap keeps the product at 216000 or less, far from overflow.
  s.lifetime_count = std::max(lifetime_count, kMinLifetimeKeepAlives * s.max_keep_alive_count);
  s.max_notifications = max_notifications == 0
                            ? kMaxNotificationsPerMessage
                            : std::min(max_notifications, kMaxNotificationsPerMessage);
  s.priority = priority;
  return s;
}

Subscription::Subscription(std::uint32_t id, std::uint32_t session,
                           const SubscriptionSettings& settings, bool publishing_enabled)
    : id_(id), session_(session), settings_(settings), publishing_enabled_(publishing_enabled) {}

Subscription::Send Subscription::OnCycle(bool request_waiting) {
  // Stops counting at lifetime_count, where expired() turns true, so the counter cannot wrap.
  if (request_waiting) {
    lifetime_counter_ = 0;
  } else if (lifetime_counter_ < settings_.lifetime_count) {
    ++lifetime_counter_;
  }
  // A late subscription already owes a message, so its cycles no longer advance the keep-alive
  // count.
  if (late_) return request_waiting ? OnLatePublish() : Send::kNothing;
  if (HasNotifications()) {
    if (request_waiting) return Send::kNotification;
    late_ = true;
    return Send::kNothing;
  }
  ++keep_alive_counter_;
  // Until a first message has gone out this test is passed over, so the first cycle already calls
  // for a keep-alive. After that, a count of 10 means nine quiet cycles and a keep-alive on the
  // tenth.
  if (message_sent_ && keep_alive_counter_ < settings_.max_keep_alive_count) {
    return Send::kNothing;
  }
  if (request_waiting) return Send::kKeepAlive;
  late_ = true;
  return Send::kNothing;
}

Subscription::Send Subscription::OnLatePublish() {
  if (!late_) return Send::kNothing;
  // Decided afresh when the Publish arrives: a subscription that turned late over a keep-alive
  // sends data if some was queued since.
  return HasNotifications() ? Send::kNotification : Send::kKeepAlive;
}

MonitoredItem* Subscription::ReadyItem(std::uint32_t item_id) {
  const auto it = items.find(item_id);
  if (it == items.end() || !it->second.ready || !it->second.HasQueued()) return nullptr;
  return &it->second;
}

bool Subscription::HasNotifications() {
  while (!ready_.empty() && ReadyItem(ready_.front()) == nullptr) ready_.pop_front();
  // While publishing is disabled the ready entries stay listed, and the cycles send keep-alives
  // instead.
  return publishing_enabled_ && !ready_.empty();
}

void Subscription::FillAvailable(PublishResponse* response) const {
  response->available_sequence_numbers.clear();
  for (const NotificationMessage& m : retransmission_) {
    response->available_sequence_numbers.push_back(m.sequence_number);
  }
}

void Subscription::TakeNotification(DateTime publish_time, PublishResponse* response) {
  DataChangeNotification changes;
  EventNotificationList events;
  const std::uint32_t most = settings_.max_notifications;
  // Values and events share the one limit of max_notifications.
  const auto taken = [&] { return changes.monitored_items.size() + events.events.size(); };
  while (!ready_.empty() && taken() < most) {
    MonitoredItem* found = ReadyItem(ready_.front());
    if (found == nullptr) {
      ready_.pop_front();
      continue;
    }
    MonitoredItem& item = *found;
    if (item.events) {
      EventQueue& queue = item.events->queue;
      while (!queue.empty() && taken() < most) {
        events.events.push_back(EventFieldList{item.client_handle, queue.Pop()});
      }
    } else {
      while (!item.queue.empty() && taken() < most) {
        changes.monitored_items.push_back(
            MonitoredItemNotification{item.client_handle, item.queue.Pop()});
      }
    }
    // The message is full but the item is not drained. It stays at the front with its flag set, so
    // the next message goes on with it: with a limit of 3, five queued values go out as 3 and then
    // 2.
    if (item.HasQueued()) break;
    // Must be cleared along with the entry, or ListIfReady would take the item as still listed and
    // its later values would never be sent.
    item.ready = false;
    ready_.pop_front();
  }
  NotificationMessage message;
  message.sequence_number = next_sequence_;
  message.publish_time = publish_time;
  if (!changes.monitored_items.empty()) {
    message.notification_data.push_back(ToExtensionObject(changes));
  }
  if (!events.events.empty()) message.notification_data.push_back(ToExtensionObject(events));
  next_sequence_ = NextSequenceNumber(next_sequence_);
  // Copied before the message is moved into the response below. Trimming from the front drops the
  // oldest message, not this one.
  retransmission_.push_back(message);
  if (retransmission_.size() > SubscriptionService::kRetransmissionQueueSize) {
    retransmission_.pop_front();
  }
  response->subscription_id = id_;
  response->notification_message = std::move(message);
  // Asked after the loop, so it reflects what is left; FillAvailable also runs after the push, so
  // the list includes this message's own number.
  response->more_notifications = HasNotifications();
  FillAvailable(response);
  late_ = false;
  message_sent_ = true;
  keep_alive_counter_ = 0;
}

void Subscription::KeepAlive(DateTime publish_time, PublishResponse* response) {
  response->subscription_id = id_;
  response->notification_message = NotificationMessage{};
  response->notification_message.sequence_number = next_sequence_;
  response->notification_message.publish_time = publish_time;
  response->more_notifications = false;
  FillAvailable(response);
  late_ = false;
  message_sent_ = true;
  keep_alive_counter_ = 0;
}

StatusCode Subscription::Acknowledge(std::uint32_t sequence_number) {
  const auto it = std::find_if(retransmission_.begin(), retransmission_.end(),
                               [sequence_number](const NotificationMessage& m) {
                                 return m.sequence_number == sequence_number;
                               });
  if (it == retransmission_.end()) return kBadSequenceNumberUnknown;
  retransmission_.erase(it);
  return kGood;
}

// The pointer leads into the retransmission queue, and a later Acknowledge or TakeNotification can
// invalidate it.
const NotificationMessage* Subscription::Retransmission(std::uint32_t sequence_number) const {
  for (const NotificationMessage& m : retransmission_) {
    if (m.sequence_number == sequence_number) return &m;
  }
  return nullptr;
}

void Subscription::Enqueue(std::uint32_t item_id, MonitoredItem& item, DataValue value) {
  item.queue.Push(std::move(value));
  ListIfReady(item_id, item);
}

void Subscription::ListIfReady(std::uint32_t item_id, MonitoredItem& item) {
  // The flag keeps a listed item from being added again with each new value. Values queued while
  // the item is not reporting wait in its queue until a call after the mode change lists it.
  if (item.ready || item.mode != kMonitoringModeReporting || !item.HasQueued()) return;
  item.ready = true;
  ready_.push_back(item_id);
}

}  // namespace t35::ua
