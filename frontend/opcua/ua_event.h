// An OPC UA event as the server builds it before any client's filter sees it: its event type
// and its fields, each named by its browse path from the event type. What a client selects
// (ua_event_filter.h) is looked up here by that path, whatever type the client named in its
// select clause: a field the event does not have is a null Variant.
//
// Field keys: the browse path's QualifiedNames written "<ns>:<name>" and joined with '/', e.g.
// "0:EventId", "0:ActiveState/0:Id", "0:LimitState/0:CurrentState/0:Id", "1:CV". The
// ConditionId (a select clause on ConditionType with an empty path and the NodeId attribute) is
// the field kConditionIdKey.
//
// Type tree: EventTypes answers which event types exist and which derive from which, for the
// OfType operator and for checking select clauses; the server's catalog (event_catalog.h)
// implements it over namespace 0 and the event types of its own.
// Threads: UaEvent is a plain value. EventTypes implementations are immutable after
// construction and safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/opcua/ua_types.h"

namespace t35::ua {

inline constexpr std::string_view kConditionIdKey = "ConditionId";

// The key of a browse path ("0:ActiveState/0:Id"); the empty path gives "".
std::string EventFieldKey(std::span<const QualifiedName> path);

struct UaEvent {
  NodeId event_type;
  // Sorted by key (Set keeps the order); at most one entry per key.
  std::vector<std::pair<std::string, Variant>> fields;

  // Adds or replaces a field.
  void Set(std::string key, Variant value);
  // The field, or null when the event has none.
  const Variant* Find(std::string_view key) const;
};

class EventTypes {
 public:
  virtual ~EventTypes() = default;
  // Whether `type` is an event type this server knows (BaseEventType or a subtype of it).
  virtual bool IsEventType(const NodeId& type) const = 0;
  // Whether `type` is `base` or derives from it; false when either is unknown.
  virtual bool IsSubtypeOf(const NodeId& type, const NodeId& base) const = 0;
};

}  // namespace t35::ua
