// An event subscription, as OPC AE 1.1 clients know it: a filter (event types, categories,
// severity range, areas, sources), an active flag, a buffer time and a maximum size, and a
// callback that receives notifications in batches. Subscriptions are made and removed by the
// EventServer (event_server.h); a client keeps one through the shared pointer it was given.
//
// Delivery: a notification that passes the filter of an active subscription is queued. With a
// buffer time of 0 each queued notification is sent on its own as soon as the AE task pool runs;
// otherwise the queue is sent every buffer time, or at once when it reaches the maximum size
// (0: no maximum). Batches of one subscription arrive one at a time and in the order the changes
// were made. An inactive subscription queues nothing.
//
// Threads: every call is thread-safe. The callback runs on the AE task pool with no lock of the
// engine held; it may call any call of its subscription and of the EventServer except Shutdown.
// After RemoveSubscription has returned the callback is not called any more.
// Lock order: a condition's lock -> the server's subscription list lock -> a subscription's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "toolkit/event_types.h"

namespace t35 {

// The shortest buffer time above 0 (ms): a shorter one is raised to it, so that no subscription
// runs a timer faster than clients can use. 0 stays 0 and sends each notification at once.
inline constexpr std::uint32_t kMinEventBufferTimeMs = 50;

// Empty lists pass everything. Areas and sources are patterns: '*' matches any run of
// characters, '?' any one character, compared by the names case flag. A source passes the area
// filter when an area it lies in (or one above it) matches a pattern.
struct EventFilter {
  std::uint32_t event_types = kAllEvents;
  std::vector<std::uint32_t> categories;
  std::uint32_t low_severity = kMinSeverity;
  std::uint32_t high_severity = kMaxSeverity;
  std::vector<std::u16string> areas;
  std::vector<std::u16string> sources;
};

struct EventBatch {
  std::vector<EventNotification> events;
  bool refresh = false;       // the batch answers a Refresh
  bool last_refresh = false;  // the last batch of that Refresh
};
using EventCallback = std::function<void(const EventBatch&)>;

class EventSubscription {
 public:
  virtual ~EventSubscription() = default;

  // S_OK; E_INVALIDARG for event types without a known bit, low severity above high, a
  // severity outside 1..1000, or a category that is not registered (the filter is unchanged).
  virtual HResult SetFilter(const EventFilter& filter) = 0;
  virtual EventFilter filter() const = 0;
  // S_OK; what was queued while active is still sent when made inactive.
  virtual HResult SetActive(bool active) = 0;
  virtual bool active() const = 0;
  // Buffer time in ms and maximum size; a buffer time above 0 but below kMinEventBufferTimeMs is
  // raised to it (OPC_S_INVALIDBUFFERTIME), `revised_*` (may be null) get what is in force.
  // Notifications waiting for the buffer time are sent at once. E_FAIL once removed.
  virtual HResult SetBufferTime(std::uint32_t ms, std::uint32_t max_size,
                                std::uint32_t* revised_ms, std::uint32_t* revised_max_size) = 0;

  // Sends every retained condition (active, or inactive and not acknowledged) that passes the
  // filter, each with `refresh` set, then ends with a batch marked last_refresh (which may be
  // empty). E_FAIL when the subscription is inactive or removed; OPC_E_BUSY when a refresh is
  // running. Changes made during a refresh are sent as usual, in their own batches.
  virtual HResult Refresh() = 0;
  // Ends a running refresh early: its last batch is still sent. E_FAIL when none runs.
  virtual HResult CancelRefresh() = 0;
};

}  // namespace t35
