#include "frontend/opcua/engine_event_source.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/value_mapping.h"
#include "platform/text.h"
#include "toolkit/event_subscription.h"

namespace t35::ua {

namespace {

// What a stream's callback needs; shared with the callback, which may outlive the stream object
// until RemoveSubscription has returned.
struct Delivery {
  Delivery(const EventMapper& event_mapper, Clock& event_clock, EventSink event_sink)
      : mapper(event_mapper), clock(event_clock), sink(std::move(event_sink)) {}

  void OnBatch(const EventBatch& batch) {
    const DateTime now = ToUaDateTime(clock.Now());
    std::vector<UaEvent> events;
    events.reserve(batch.events.size() + 2);
    {
      // Batches come one at a time; the lock only orders the refresh flag between the pool's
      // threads.
      std::scoped_lock lock(mu);
      if (batch.refresh && !in_refresh) {
        in_refresh = true;
        events.push_back(mapper.RefreshStart(now));
      }
    }
    for (const EventNotification& n : batch.events) events.push_back(mapper.Map(n, now));
    if (batch.refresh && batch.last_refresh) {
      events.push_back(mapper.RefreshEnd(now));
      std::scoped_lock lock(mu);
      in_refresh = false;
    }
    if (!events.empty()) sink(std::move(events));
  }

  const EventMapper& mapper;
  Clock& clock;
  const EventSink sink;
  std::mutex mu;
  bool in_refresh = false;  // guarded by mu: a refresh's first batch went out, its last not yet
};

class EngineEventStream final : public EventStream {
 public:
  EngineEventStream(EventServer& events, std::shared_ptr<EventSubscription> subscription)
      : events_(events), subscription_(std::move(subscription)) {}
  ~EngineEventStream() override { Close(); }

  StatusCode Refresh() override {
    std::shared_ptr<EventSubscription> subscription;
    {
      std::scoped_lock lock(mu_);
      subscription = subscription_;
    }
    if (subscription == nullptr) return kBadOutOfService;
    const HResult hr = subscription->Refresh();
    if (hr == OPC_E_BUSY) return kBadRefreshInProgress;
    return Failed(hr) ? kBadOutOfService : kGood;
  }

  void Close() override {
    std::shared_ptr<EventSubscription> subscription;
    {
      std::scoped_lock lock(mu_);
      subscription.swap(subscription_);
    }
    if (subscription != nullptr) events_.RemoveSubscription(subscription);
  }

 private:
  EventServer& events_;
  std::mutex mu_;
  std::shared_ptr<EventSubscription> subscription_;  // guarded by mu_; null once closed
};

}  // namespace

EngineEventSource::EngineEventSource(EventServer& events, const EventMapper& mapper, Clock& clock,
                                     std::uint16_t item_namespace)
    : events_(events), mapper_(mapper), clock_(clock), item_namespace_(item_namespace) {}

StatusCode EngineEventSource::Open(const NodeId& notifier, EventSink sink,
                                   std::unique_ptr<EventStream>* out) {
  t35::EventFilter filter;
  if (notifier == NodeId::Numeric(0, EventNs0::kServer)) {
    // Every event.
  } else if (notifier.ns == item_namespace_ && notifier.type == NodeId::Type::kString &&
             !notifier.text.empty()) {
    std::u16string area = Utf8ToUtf16(notifier.text);
    std::vector<std::u16string> areas;
    std::vector<std::u16string> sources;
    if (Failed(events_.BrowseAreas(area, &areas, &sources))) return kBadNodeIdUnknown;
    filter.areas.push_back(std::move(area));
  } else {
    return kBadNodeIdUnknown;
  }
  auto delivery = std::make_shared<Delivery>(mapper_, clock_, std::move(sink));
  std::shared_ptr<EventSubscription> subscription;
  // Made inactive and activated once filtered, so that no event of another area slips through.
  HResult hr = events_.CreateSubscription(
      false, 0, 0, [delivery](const EventBatch& batch) { delivery->OnBatch(batch); },
      &subscription, nullptr, nullptr);
  if (Failed(hr)) return kBadOutOfService;
  auto stream = std::make_unique<EngineEventStream>(events_, subscription);
  if (Failed(subscription->SetFilter(filter)) || Failed(subscription->SetActive(true))) {
    return kBadOutOfService;  // the stream closes its subscription
  }
  *out = std::move(stream);
  return kGood;
}

}  // namespace t35::ua
