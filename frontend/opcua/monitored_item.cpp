/*
 * Decodes data-change filters, decides which changes an item reports, and queues what is to be
 * sent. TakeEngineChange and TakeSample compare a new value with the last one reported and store
 * it only when they return true; queueing it is left to the caller. Data values go into a ring
 * that flags a loss on a neighbouring value, while events go into a deque where a separate
 * overflow event marks the loss. EventQueue::Push returning false asks the caller to build that
 * event and pass it to MarkOverflow.
 */
#include "frontend/opcua/monitored_item.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "frontend/opcua/event_catalog.h"
#include "toolkit/deadband.h"

namespace t35::ua {

namespace {

// The deadband as an absolute width in the item's units.
double DeadbandWidth(const MonitoredItem& item) {
  if (item.filter.deadband_type == kDeadbandTypePercent) {
    // With a range of 200, a 10 percent deadband is 10 / 100 * 200 = 20 units.
    return item.filter.deadband_value / 100 * item.eu_span;
  }
  return item.filter.deadband_value;
}

}  // namespace

// The output is reset first and filled only after every check has passed, so a rejected filter
// leaves the defaults, not a mix.
StatusCode DecodeItemFilter(const ExtensionObject& filter, ItemFilter* out) {
  *out = ItemFilter{};
  if (filter.type_id.IsNull() && filter.body.empty()) return kGood;
  if (!Holds<DataChangeFilter>(filter)) return kBadMonitoredItemFilterUnsupported;
  DataChangeFilter decoded;
  if (IsBad(FromExtensionObject(filter, &decoded))) return kBadMonitoredItemFilterInvalid;
  if (decoded.trigger > kDataChangeTriggerStatusValueTimestamp) {
    return kBadMonitoredItemFilterInvalid;
  }
  if (decoded.deadband_type > kDeadbandTypePercent) return kBadDeadbandFilterInvalid;
  if (decoded.deadband_type != kDeadbandTypeNone) {
    if (!(decoded.deadband_value >= 0)) return kBadDeadbandFilterInvalid;  // NaN too
    if (decoded.deadband_type == kDeadbandTypePercent &&
        decoded.deadband_value > double{kMaxPercentDeadband}) {
      return kBadDeadbandFilterInvalid;
    }
  }
  out->trigger = decoded.trigger;
  out->deadband_type = decoded.deadband_type;
  // With no deadband the sent value was not checked and may be negative or NaN, so it is replaced
  // by 0.
  out->deadband_value = decoded.deadband_type == kDeadbandTypeNone ? 0 : decoded.deadband_value;
  return kGood;
}

// A new policy takes effect even if the size stays the same. The size must be at least 1, because
// slots are computed modulo the capacity. That is also why a resize copies the values out in order
// and restarts at slot 0: old positions mean nothing under another modulus.
void NotificationQueue::Configure(std::uint32_t size, bool discard_oldest) {
  discard_oldest_ = discard_oldest;
  if (size == capacity_) return;
  std::vector<DataValue> kept;
  // Shrinking keeps what the discard policy would have kept.
  const std::uint32_t keep = std::min(count_, size);
  // Shrinking 4, 5, 6, 7 to two values starts at index 4 - 2 = 2 and keeps 6, 7; with
  // discard-newest it starts at 0 and keeps 4, 5.
  const std::uint32_t first = discard_oldest ? count_ - keep : 0;
  kept.reserve(keep);
  for (std::uint32_t i = 0; i < keep; ++i) kept.push_back(std::move(At(first + i)));
  ring_ = std::move(kept);
  capacity_ = size;
  head_ = 0;
  count_ = keep;
}

void NotificationQueue::MarkOverflow(DataValue& value) {
  // The overflow bit has its meaning only together with the InfoType bits, so both are set.
  value.status |= kInfoTypeDataValue | kOverflowBit;
  value.has_status = true;
}

void NotificationQueue::Push(DataValue value) {
  if (count_ < capacity_) {
    // Until the ring has grown to its capacity nothing wraps, so the slot is either an existing
    // one to reuse or exactly the end of the vector.
    const std::uint32_t slot = (head_ + count_) % capacity_;
    if (slot < ring_.size()) {
      ring_[slot] = std::move(value);
    } else {
      ring_.push_back(std::move(value));
    }
    ++count_;
    return;
  }
  if (discard_oldest_) {
    // With 1, 2, 3 in a full ring of three, 4 overwrites slot 0 and the head moves to 2, which is
    // now the oldest and gets the flag.
    ring_[head_] = std::move(value);
    head_ = (head_ + 1) % capacity_;
    if (capacity_ > 1) MarkOverflow(At(0));
    return;
  }
  DataValue& newest = At(count_ - 1);
  newest = std::move(value);
  if (capacity_ > 1) MarkOverflow(newest);
}

DataValue NotificationQueue::Pop() {
  DataValue value = std::move(ring_[head_]);
  head_ = (head_ + 1) % capacity_;
  --count_;
  if (count_ == 0) head_ = 0;
  return value;
}

void NotificationQueue::Clear() {
  head_ = 0;
  count_ = 0;
}

std::uint32_t ReviseEventQueueSize(std::uint32_t requested) {
  return requested <= 1 ? kDefaultEventQueueSize : std::min(requested, kMaxQueueSize);
}

void EventQueue::Configure(std::uint32_t size, bool discard_oldest) {
  // A capacity of at least 1 means the loop below runs only while two or more real events are
  // queued, so its search for one succeeds.
  capacity_ = std::max<std::uint32_t>(size, 1);
  discard_oldest_ = discard_oldest;
  while (events() > capacity_) {
    if (discard_oldest_) {
      DropOldest();
      continue;
    }
    const auto newest = std::find_if(entries_.rbegin(), entries_.rend(),
                                     [](const auto& entry) { return !entry.second; });
    // A reverse iterator's base lies one element further on, so it is advanced first to erase the
    // event it refers to.
    entries_.erase(std::next(newest).base());
  }
}

void EventQueue::DropOldest() {
  const auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                   [](const auto& entry) { return !entry.second; });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

bool EventQueue::Push(std::vector<Variant> event) {
  if (events() < capacity_) {
    entries_.emplace_back(std::move(event), false);
    return true;
  }
  if (discard_oldest_) {
    DropOldest();
    entries_.emplace_back(std::move(event), false);
  }
  // The event just lost needs a new overflow event only if none is waiting; one already queued
  // covers further losses.
  return has_overflow_;
}

void EventQueue::MarkOverflow(std::vector<Variant> overflow_event) {
  if (has_overflow_) return;
  has_overflow_ = true;
  if (discard_oldest_) {
    entries_.emplace_front(std::move(overflow_event), true);
  } else {
    entries_.emplace_back(std::move(overflow_event), true);
  }
}

std::vector<Variant> EventQueue::Pop() {
  auto [fields, overflow] = std::move(entries_.front());
  entries_.pop_front();
  // Once the overflow event is taken, the next loss must be able to queue another, and events()
  // must stop subtracting it.
  if (overflow) has_overflow_ = false;
  return std::move(fields);
}

void EventQueue::Clear() {
  entries_.clear();
  has_overflow_ = false;
}

UaEvent EventQueueOverflowEvent(DateTime now, std::string event_id) {
  const auto scalar = [](BuiltinType type, VariantElement element) {
    Variant v;
    v.type = type;
    v.elements.push_back(std::move(element));
    return v;
  };
  UaEvent e;
  e.event_type = NodeId::Numeric(0, EventNs0::kEventQueueOverflowEventType);
  e.Set("0:EventId", scalar(BuiltinType::kByteString, std::move(event_id)));
  e.Set("0:EventType", scalar(BuiltinType::kNodeId, e.event_type));
  e.Set("0:SourceNode", scalar(BuiltinType::kNodeId, NodeId::Numeric(0, EventNs0::kServer)));
  e.Set("0:SourceName", scalar(BuiltinType::kString, std::string("Internal/EventQueueOverflow")));
  e.Set("0:Time", scalar(BuiltinType::kDateTime, std::int64_t{now}));
  e.Set("0:ReceiveTime", scalar(BuiltinType::kDateTime, std::int64_t{now}));
  e.Set("0:Message", scalar(BuiltinType::kLocalizedText,
                            LocalizedText{"", "Events were lost: the event queue overflowed"}));
  e.Set("0:Severity", scalar(BuiltinType::kUInt16, std::uint64_t{1}));
  return e;
}

// A change of quality or result bypasses both trigger and deadband. A rejected change leaves the
// last values untouched, so slow drift adds up: with a band of 20 around 40, 59 is held back but
// 61 is reported.
bool TakeEngineChange(MonitoredItem& item, const ItemState& state) {
  const t35::DataValue& data = state.data;
  bool report =
      !item.has_last || data.quality != item.last_quality || state.result != item.last_result;
  if (!report && item.filter.trigger != kDataChangeTriggerStatus) {
    if (!(data.value == item.last_value)) {
      report = item.filter.deadband_type == kDeadbandTypeNone ||
               BeyondBand(item.last_value, data.value, DeadbandWidth(item));
    }
    // A new timestamp reports even a value that stayed inside the deadband.
    if (!report && item.filter.trigger == kDataChangeTriggerStatusValueTimestamp) {
      report = data.timestamp != item.last_timestamp;
    }
  }
  if (!report) return false;
  item.has_last = true;
  item.last_quality = data.quality;
  item.last_result = state.result;
  item.last_timestamp = data.timestamp;
  item.last_value = data.value;
  return true;
}

// Needs item.sampled to be set. The last report is kept in the sampled node, not in the item's
// engine fields, and the trigger alone chooses what is compared.
bool TakeSample(MonitoredItem& item, const DataValue& value) {
  SampledNode& node = *item.sampled;
  bool report = !node.has_last || value.status != node.last.status;
  if (!report && item.filter.trigger != kDataChangeTriggerStatus) {
    report = value.has_value != node.last.has_value || !(value.value == node.last.value);
    if (!report && item.filter.trigger == kDataChangeTriggerStatusValueTimestamp) {
      report = value.source_timestamp != node.last.source_timestamp;
    }
  }
  if (!report) return false;
  node.has_last = true;
  node.last = value;
  return true;
}

}  // namespace t35::ua
