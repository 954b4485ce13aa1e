// The event source over the engine's event server: each stream is one event subscription of
// the event server (buffer time 0, so that each notification goes out as soon as the AE task
// pool runs), whose notifications the EventMapper turns into OPC UA events.
//
// Notifiers: the Server object (i=2253) streams every event; an engine branch ns=<item
// namespace>;s=<branch item ID> streams the events of the sources in the event server's area of
// the same qualified name and the areas below it, when that area exists (BrowseAreas). Any other
// node is no notifier. Item IDs are used as area patterns as they stand: the engine's item IDs
// hold neither '*' nor '?'.
//
// Refresh: the event subscription's Refresh; the first batch it answers with is preceded by a
// RefreshStartEvent and its last batch followed by a RefreshEndEvent, so the sink sees them in
// the event server's batch order.
//
// Threads: every call is thread-safe. The sink runs on the AE task pool with no engine lock held.
// Lock order: a stream's lock is taken alone (never across an event server call).
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/event_source.h"
#include "platform/clock.h"
#include "toolkit/event_server.h"

namespace t35::ua {

class EngineEventSource final : public EventSource {
 public:
  // `events`, `mapper` and `clock` must outlive the source and its streams.
  EngineEventSource(EventServer& events, const EventMapper& mapper, Clock& clock,
                    std::uint16_t item_namespace = 1);

  const EventTypes& types() const override { return mapper_.catalog(); }
  // As EventSource::Open; BadOutOfService when the event server refuses the subscription (it
  // was shut down).
  StatusCode Open(const NodeId& notifier, EventSink sink,
                  std::unique_ptr<EventStream>* out) override;

 private:
  EventServer& events_;
  const EventMapper& mapper_;
  Clock& clock_;
  const std::uint16_t item_namespace_;
};

}  // namespace t35::ua
