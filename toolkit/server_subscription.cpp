#include "toolkit/server_subscription.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "toolkit/event_filter.h"

namespace t35 {

namespace {

// Set while this thread runs an event callback: a removal from inside one must not wait for the
// callback (its own, or another's that may be removing this one) to end.
thread_local int t_callback_depth = 0;

std::uint32_t ReviseBufferTime(std::uint32_t ms) {
  return ms == 0 ? 0 : std::max(ms, kMinEventBufferTimeMs);
}

}  // namespace

ServerSubscription::ServerSubscription(SubscriptionHost& host, TaskPool& pool, TimerQueue& timers,
                                       bool active, EventCallback callback)
    : host_(host), pool_(pool), timers_(timers), callback_(std::move(callback)), active_(active) {}

ServerSubscription::~ServerSubscription() = default;

HResult ServerSubscription::SetFilter(const EventFilter& filter) {
  HResult hr = CheckFilter(filter);
  if (Failed(hr)) return hr;
  {
    std::scoped_lock lock(mu_);
    if (removed_) return E_FAIL;
    ++in_flight_;
  }
  const bool known = std::all_of(filter.categories.begin(), filter.categories.end(),
                                 [this](std::uint32_t id) { return host_.CategoryRegistered(id); });
  std::scoped_lock lock(mu_);
  if (--in_flight_ == 0) idle_.notify_all();
  if (removed_) return E_FAIL;
  if (!known) return E_INVALIDARG;
  filter_ = filter;
  return S_OK;
}

EventFilter ServerSubscription::filter() const {
  std::scoped_lock lock(mu_);
  return filter_;
}

HResult ServerSubscription::SetActive(bool active) {
  std::scoped_lock lock(mu_);
  if (removed_) return E_FAIL;
  active_ = active;
  return S_OK;
}

bool ServerSubscription::active() const {
  std::scoped_lock lock(mu_);
  return active_;
}

HResult ServerSubscription::SetBufferTime(std::uint32_t ms, std::uint32_t max_size,
                                          std::uint32_t* revised_ms,
                                          std::uint32_t* revised_max_size) {
  const std::uint32_t revised = ReviseBufferTime(ms);
  std::scoped_lock timer_lock(timer_mu_);
  std::uint32_t old_ms = 0;
  {
    std::scoped_lock lock(mu_);
    if (removed_) return E_FAIL;
    old_ms = std::exchange(buffer_ms_, revised);
    max_size_ = max_size;
    // What waits goes out now rather than under rules it was not queued by.
    FlushLocked();
  }
  if (old_ms != revised || (revised != 0 && timer_ == 0)) {
    if (timer_ != 0) timers_.Cancel(std::exchange(timer_, 0));
    if (revised != 0) {
      // The timer holds the subscription weakly: it may outlive every owner until cancelled.
      std::weak_ptr<ServerSubscription> weak = weak_from_this();
      timer_ = timers_.Every(std::chrono::milliseconds(revised), [weak] {
        if (std::shared_ptr<ServerSubscription> self = weak.lock()) {
          std::scoped_lock lock(self->mu_);
          self->FlushLocked();
        }
      });
    }
  }
  if (revised_ms != nullptr) *revised_ms = revised;
  if (revised_max_size != nullptr) *revised_max_size = max_size;
  return revised == ms ? S_OK : OPC_S_INVALIDBUFFERTIME;
}

void ServerSubscription::FlushLocked() {
  if (removed_ || waiting_.empty()) return;
  EventBatch batch;
  batch.events = std::exchange(waiting_, {});
  outbox_.push_back(std::move(batch));
  KickLocked();
}

void ServerSubscription::KickLocked() {
  if (delivering_ || outbox_.empty() || removed_) return;
  delivering_ = true;
  std::shared_ptr<ServerSubscription> self = shared_from_this();
  // A refused task (the pool is shut down) leaves the batches waiting for a later kick.
  if (!pool_.Submit([self] { self->DeliverNext(); })) delivering_ = false;
}

void ServerSubscription::Offer(const EventNotification& n, std::span<const std::u16string> areas) {
  std::scoped_lock lock(mu_);
  if (removed_ || !active_ || !FilterPasses(filter_, n, areas)) return;
  if (buffer_ms_ == 0) {
    EventBatch batch;
    batch.events.push_back(n);
    outbox_.push_back(std::move(batch));
    KickLocked();
    return;
  }
  waiting_.push_back(n);
  if (max_size_ != 0 && waiting_.size() >= max_size_) FlushLocked();
}

void ServerSubscription::DeliverNext() {
  EventBatch batch;
  {
    std::scoped_lock lock(mu_);
    if (removed_ || outbox_.empty()) {
      delivering_ = false;
      return;
    }
    batch = std::move(outbox_.front());
    outbox_.pop_front();
    if (batch.last_refresh) refreshing_ = false;
  }
  {
    std::scoped_lock callback_lock(callback_mu_);
    bool removed = false;
    {
      std::scoped_lock lock(mu_);
      removed = removed_;
    }
    if (!removed) {
      ++t_callback_depth;
      callback_(batch);
      --t_callback_depth;
    }
  }
  std::scoped_lock lock(mu_);
  delivering_ = false;
  KickLocked();
}

HResult ServerSubscription::Refresh() {
  {
    std::scoped_lock lock(mu_);
    if (removed_ || !active_) return E_FAIL;
    if (refreshing_) return OPC_E_BUSY;
    refreshing_ = true;
    collecting_ = true;
    refresh_cancelled_ = false;
    ++in_flight_;
  }
  // Collected outside the subscription's lock: the host takes the conditions' locks, which
  // come first in the lock order.
  std::vector<RetainedEvent> retained = host_.Retained();
  std::scoped_lock lock(mu_);
  if (--in_flight_ == 0) idle_.notify_all();
  collecting_ = false;
  if (removed_) return E_FAIL;
  std::vector<EventNotification> events;
  if (!refresh_cancelled_) {
    for (RetainedEvent& r : retained) {
      if (FilterPasses(filter_, r.notification, r.areas)) {
        events.push_back(std::move(r.notification));
      }
    }
  }
  // Chunks of at most the maximum size; the last one (maybe empty) ends the refresh.
  const std::size_t chunk = max_size_ == 0 ? std::max<std::size_t>(events.size(), 1) : max_size_;
  std::size_t next = 0;
  do {
    EventBatch batch;
    batch.refresh = true;
    const std::size_t end = std::min(events.size(), next + chunk);
    batch.events.assign(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(next)),
                        std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(end)));
    next = end;
    batch.last_refresh = next == events.size();
    outbox_.push_back(std::move(batch));
  } while (next < events.size());
  refresh_cancelled_ = false;
  KickLocked();
  return S_OK;
}

HResult ServerSubscription::CancelRefresh() {
  std::scoped_lock lock(mu_);
  if (removed_ || !refreshing_) return E_FAIL;
  if (collecting_) {
    // The refresh then queues only its (empty) last batch.
    refresh_cancelled_ = true;
    return S_OK;
  }
  std::erase_if(outbox_, [](const EventBatch& b) { return b.refresh; });
  EventBatch last;
  last.refresh = true;
  last.last_refresh = true;
  outbox_.push_back(std::move(last));
  KickLocked();
  return S_OK;
}

void ServerSubscription::Remove() {
  {
    std::scoped_lock timer_lock(timer_mu_);
    {
      std::unique_lock lock(mu_);
      if (removed_) return;
      removed_ = true;
      waiting_.clear();
      outbox_.clear();
      idle_.wait(lock, [this] { return in_flight_ == 0; });
    }
    // Waits for a flush in progress, which takes only the subscription's lock.
    if (timer_ != 0) timers_.Cancel(std::exchange(timer_, 0));
  }
  if (t_callback_depth == 0) {
    // A callback that started before the removal ends before this returns.
    std::scoped_lock callback_lock(callback_mu_);
  }
}

}  // namespace t35
