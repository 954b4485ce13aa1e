// Where event monitored items get their events: an EventSource opens one EventStream per item on
// an event notifier node, and the stream pushes the OPC UA events of that notifier to the item's
// sink until it is closed. The subscription service knows only this interface, so that it does
// not depend on the engine's event server (engine_event_source.h implements it over the engine;
// tests use a fake).
//
// Order: one stream's sink calls come one at a time, in the order the events happened. A
// ConditionRefresh (Refresh) delivers a RefreshStartEvent, then the retained conditions, then a
// RefreshEndEvent, in that order; events that happen meanwhile may arrive between them (the
// standard allows it) but never ahead of the RefreshStartEvent's batch out of their own order.
//
// Threads: Open and the stream's calls are thread-safe and return without waiting on I/O. The
// sink runs on a thread of the source with no lock of the source held that the caller could
// take; it may take the caller's own locks, so the caller must not hold a lock that its sink
// takes while it calls Close (Close waits for a sink call in progress, except from within the
// sink itself).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// Receives a stream's events, a batch at a time (never an empty batch).
using EventSink = std::function<void(std::vector<UaEvent> events)>;

class EventStream {
 public:
  virtual ~EventStream() = default;  // closes the stream
  // Replays the retained conditions of the stream's notifier, framed by a RefreshStartEvent and
  // a RefreshEndEvent (both delivered even when no condition is retained).
  //   Good                   the refresh runs; its events follow on the sink
  //   BadRefreshInProgress   a refresh of this stream is still running
  //   BadOutOfService        the stream is closed, or its source shut down
  virtual StatusCode Refresh() = 0;
  // No sink call starts after Close returns; one in progress is waited for (unless Close is
  // called from within the sink). Idempotent.
  virtual void Close() = 0;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The event types the source's events carry (for CompileEventFilter and Matches). Valid for
  // the source's life.
  virtual const EventTypes& types() const = 0;
  // Opens a stream of the events of `notifier` to `sink`.
  //   Good                `*out` is the open stream
  //   BadNodeIdUnknown    `notifier` is no event notifier of this source (an unknown node, or a
  //                       node that has no events: the caller tells those apart, e.g. through
  //                       the node model)
  //   BadOutOfService     the source refuses new streams (it is shutting down)
  virtual StatusCode Open(const NodeId& notifier, EventSink sink,
                          std::unique_ptr<EventStream>* out) = 0;
};

}  // namespace t35::ua
