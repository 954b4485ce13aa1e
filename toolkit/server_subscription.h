// The event server's implementation of an event subscription (event_subscription.h): its filter
// and settings, the queue of notifications waiting for the buffer time, the batches ready for
// delivery, the refresh in progress, and delivery on the AE task pool.
//
// Delivery: ready batches wait in one queue (the outbox) in the order they were made; at most one
// delivery task per subscription is queued or running on the pool, and it delivers one batch
// per run, queueing itself again while batches remain, so that batches arrive one at a time and
// in order without holding a pool thread for a long queue. A buffer time above 0 runs a timer
// that moves the waiting notifications into one batch.
//
// Threads: every call is thread-safe. The callback runs with no lock of the subscription held.
// Removal (Remove) waits for calls that use the host and for a running callback, except when
// called from a callback (of any subscription) on the same thread.
// Lock order: the timer lock -> the subscription's lock -> the pool's and timer queue's own
// locks. The callback lock is never taken with the subscription's lock held. Host calls are made
// with no lock of the subscription held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "toolkit/event_subscription.h"
#include "toolkit/event_types.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35 {

// A retained condition's notification, with the areas its source lies in (as FilterPasses
// takes them).
struct RetainedEvent {
  EventNotification notification;
  std::vector<std::u16string> areas;
};

// What a subscription asks of its event server; called with no lock of the subscription held.
class SubscriptionHost {
 public:
  virtual ~SubscriptionHost() = default;
  virtual bool CategoryRegistered(std::uint32_t id) const = 0;
  // Every retained condition, in creation order.
  virtual std::vector<RetainedEvent> Retained() const = 0;
};

class ServerSubscription final : public EventSubscription,
                                 public std::enable_shared_from_this<ServerSubscription> {
 public:
  // `host`, `pool` and `timers` must outlive the subscription's Remove. Call SetBufferTime
  // once after construction to start the buffer timer.
  ServerSubscription(SubscriptionHost& host, TaskPool& pool, TimerQueue& timers, bool active,
                     EventCallback callback);
  ~ServerSubscription() override;

  // EventSubscription; every call fails with E_FAIL once removed.
  HResult SetFilter(const EventFilter& filter) override;
  EventFilter filter() const override;
  HResult SetActive(bool active) override;
  bool active() const override;
  HResult SetBufferTime(std::uint32_t ms, std::uint32_t max_size, std::uint32_t* revised_ms,
                        std::uint32_t* revised_max_size) override;
  HResult Refresh() override;
  HResult CancelRefresh() override;

  // Queues `n` when the subscription is active and `n` passes the filter (`areas` as
  // FilterPasses takes them).
  void Offer(const EventNotification& n, std::span<const std::u16string> areas);
  // Stops the timer, drops what waits, and waits as the header says. Idempotent.
  void Remove();

 private:
  // Moves the waiting notifications into one batch in the outbox.
  void FlushLocked();
  // Queues the delivery task unless one is queued or running.
  void KickLocked();
  void DeliverNext();

  SubscriptionHost& host_;
  TaskPool& pool_;
  TimerQueue& timers_;
  const EventCallback callback_;

  std::mutex timer_mu_;            // serialises changes of the buffer timer
  TimerQueue::TimerId timer_ = 0;  // guarded by timer_mu_

  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool removed_ = false;                    // guarded by mu_
  int in_flight_ = 0;                       // guarded by mu_: calls using the host
  EventFilter filter_;                      // guarded by mu_
  bool active_ = true;                      // guarded by mu_
  std::uint32_t buffer_ms_ = 0;             // guarded by mu_
  std::uint32_t max_size_ = 0;              // guarded by mu_
  std::vector<EventNotification> waiting_;  // guarded by mu_: for the buffer time
  std::deque<EventBatch> outbox_;           // guarded by mu_: ready, in order
  bool delivering_ = false;                 // guarded by mu_: a delivery task is queued or runs
  bool refreshing_ = false;                 // guarded by mu_: until its last batch is taken
  bool collecting_ = false;                 // guarded by mu_: Refresh is asking the host
  bool refresh_cancelled_ = false;          // guarded by mu_: cancelled while collecting
  std::mutex callback_mu_;                  // one callback of this subscription at a time
};

}  // namespace t35
