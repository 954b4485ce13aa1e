// One monitored item of a subscription: its revised settings, its data-change filter, the last
// value it reported and its queue of notifications; or, for an event item (attribute
// EventNotifier), its compiled event filter, its stream of events and its queue of events. The filter decides which changes are
// reported: the engine's groups deliver an item when its value, quality, result or timestamp
// changed, and the item keeps only what its trigger and deadband let through. Both deadbands
// are measured against the last value reported; a percent deadband is a share of the item's
// engineering range, read from the engine when the filter is set (the group's own percent
// deadband only thins out what reaches the item).
// Threads: plain data; the subscription service guards every item with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/event_source.h"
#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_event_filter.h"
#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/ua_types.h"
#include "frontend/opcua/value_mapping.h"
#include "platform/hresult.h"
#include "toolkit/group.h"

namespace t35::ua {

// The InfoBits of a value's StatusCode that say its item's queue dropped a value.
inline constexpr StatusCode kInfoTypeDataValue = 0x00000400;
inline constexpr StatusCode kOverflowBit = 0x00000080;

// Queue sizes a client may ask for are revised into 1..kMaxQueueSize.
inline constexpr std::uint32_t kMaxQueueSize = 10000;

// The filter of a monitored item, decoded and checked.
struct ItemFilter {
  std::uint32_t trigger = kDataChangeTriggerStatusValue;
  std::uint32_t deadband_type = kDeadbandTypeNone;
  double deadband_value = 0;
};

// Decodes MonitoringParameters.filter: an empty ExtensionObject is the default filter.
//   Good                                 `*out` holds it
//   BadMonitoredItemFilterUnsupported    another filter type (an EventFilter, an aggregate)
//   BadMonitoredItemFilterInvalid        an undecodable body, a trigger other than 0..2
//   BadDeadbandFilterInvalid             a deadband type other than 0..2, a deadband that is
//                                        negative or NaN, a percent above 100
StatusCode DecodeItemFilter(const ExtensionObject& filter, ItemFilter* out);

// A bounded FIFO of notifications. Full: discard-oldest drops the oldest, otherwise the newest
// queued value is replaced; with a queue of more than one, the value that follows the loss
// carries the overflow bit.
class NotificationQueue {
 public:
  // Keeps the newest values (or the oldest with discard-newest) that fit.
  void Configure(std::uint32_t size, bool discard_oldest);
  void Push(DataValue value);
  DataValue Pop();  // the oldest; the queue must not be empty
  void Clear();
  bool empty() const { return count_ == 0; }
  std::uint32_t size() const { return count_; }
  std::uint32_t capacity() const { return capacity_; }

 private:
  DataValue& At(std::uint32_t index) { return ring_[(head_ + index) % capacity_]; }
  static void MarkOverflow(DataValue& value);

  std::vector<DataValue> ring_;  // grows to capacity_ as values come
  std::uint32_t capacity_ = 1;
  std::uint32_t head_ = 0;
  std::uint32_t count_ = 0;
  bool discard_oldest_ = true;
};

// Event items: a queue size asked as 0 or 1 gets this many events (a burst of alarms must not
// shrink to its last one).
inline constexpr std::uint32_t kDefaultEventQueueSize = 1000;

// The queue size of an event item for what a client asked: 0 or 1 the default, at most
// kMaxQueueSize.
std::uint32_t ReviseEventQueueSize(std::uint32_t requested);

// A bounded FIFO of an event item's events (their selected fields). Full: discard-oldest drops
// the oldest event, otherwise the new event is dropped; either way an EventQueueOverflowEvent
// marks the loss, in front of the queued events with discard-oldest, after them otherwise. One
// such event at most is queued at a time (until it is taken); it is not counted against the
// size, so the queue holds at most size + 1 entries.
class EventQueue {
 public:
  // Keeps the newest events (or the oldest with discard-newest) that fit, and the overflow
  // event.
  void Configure(std::uint32_t size, bool discard_oldest);
  // Queues `event`. False when the queue was full, an event was lost and no overflow event is
  // queued yet: the caller then gives one to MarkOverflow.
  bool Push(std::vector<Variant> event);
  void MarkOverflow(std::vector<Variant> overflow_event);
  std::vector<Variant> Pop();  // the oldest entry; the queue must not be empty
  void Clear();
  bool empty() const { return entries_.empty(); }
  std::size_t entries() const { return entries_.size(); }
  std::uint32_t capacity() const { return capacity_; }

 private:
  std::size_t events() const { return entries_.size() - (has_overflow_ ? 1 : 0); }
  // Drops the oldest entry that is not the overflow event.
  void DropOldest();

  std::deque<std::pair<std::vector<Variant>, bool>> entries_;  // (fields, is the overflow event)
  std::uint32_t capacity_ = kDefaultEventQueueSize;
  bool discard_oldest_ = true;
  bool has_overflow_ = false;
};

// The EventQueueOverflowEvent an event item queues when it loses events (the Server object is
// its source). `event_id` makes it unique.
UaEvent EventQueueOverflowEvent(DateTime now, std::string event_id);

// What an event item holds besides the common settings.
struct EventMonitor {
  NodeId notifier;
  std::shared_ptr<const CompiledEventFilter> filter;
  EventQueue queue;
  // Null until opened; closed (outside the service's lock) when the item goes.
  std::shared_ptr<EventStream> stream;
};

// A node that is not an engine item's value, read through the sampler.
struct SampledNode {
  NodeId node;
  std::uint32_t attribute_id = 0;
  std::int64_t next_due_ms = 0;
  bool has_last = false;
  DataValue last;  // as last reported
};

struct MonitoredItem {
  std::uint32_t client_handle = 0;
  std::uint32_t server_handle = 0;  // in its group; 0 while being added and for sampled nodes
  std::uint32_t sampling_ms = 0;    // revised; with percent_deadband, which group holds it
  float percent_deadband = 0;
  std::uint32_t mode = kMonitoringModeReporting;
  TimestampChoice timestamps;
  ItemFilter filter;
  bool ready = false;  // listed in the subscription's ready list
  NotificationQueue queue;
  std::u16string item_id;  // engine items: the engine's item ID
  double eu_span = 0;      // engine items with a percent deadband: |high EU - low EU|
  // Engine items: what was last reported, for the trigger and the absolute deadband.
  bool has_last = false;
  std::uint16_t last_quality = 0;
  HResult last_result = S_OK;
  FileTime last_timestamp = 0;
  t35::Variant last_value;
  std::unique_ptr<SampledNode> sampled;  // null for engine items and event items
  std::unique_ptr<EventMonitor> events;  // event items only

  // Whether it has something queued to report.
  bool HasQueued() const { return events ? !events->queue.empty() : !queue.empty(); }
  // The revised queue size.
  std::uint32_t QueueSize() const { return events ? events->queue.capacity() : queue.capacity(); }
};

// Whether an engine change is reported by the item's filter; a reported change becomes the
// item's last value. The first change after has_last was cleared is always reported, and so is
// a change of quality or result. A value is reported when some number of it (each element of
// an array) moved from the last reported value by more than the deadband: the absolute
// deadband, or the percent deadband of eu_span; an array of another length and a value without
// numbers (a text) whenever it is not equal.
bool TakeEngineChange(MonitoredItem& item, const ItemState& state);
// The same for a sampled node's value.
bool TakeSample(MonitoredItem& item, const DataValue& value);

}  // namespace t35::ua
