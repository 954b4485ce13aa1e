// OPC UA events: the server's CPU time per event and the events per second one client gets.
// 10,000 limit conditions of the engine's event server change once per simulated second: each
// goes active in HI, with its CV, or back to normal, by turns. One OPC UA subscription holds one
// event monitored item on the Server object with the filter a client typically sends (twelve
// select clauses, a where clause OfType AlarmConditionType), and Publish requests drain it. The
// changes are made in batches of 1,000, each followed by publishing until its events are out,
// so that the item's queue never overflows.
//
// The time covers the whole server path: the conditions' updates, the event server's delivery on
// its task pool, the mapping to OPC UA events (EventId, states, limits, attributes), the filter,
// the item's queue and the encoding of the EventNotificationLists, plus the bench's own
// counting of events in each message. Figures: events per second of wall time and process CPU
// (user + system) per event. The network is not measured here: bench_ua_load measures the
// process over TCP.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "frontend/opcua/engine_event_source.h"
#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/event_test_space.h"
#include "frontend/opcua/monitored_item.h"
#include "frontend/opcua/subscription_service.h"
#include "frontend/opcua/ua_event_structures.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

constexpr std::uint32_t kSession = 1;
constexpr std::uint32_t kConditions = 10000;
constexpr std::uint32_t kBatch = 1000;
constexpr std::int64_t kIntervalMs = 100;
// Bounds a run that stalls (a lost event) instead of hanging the bench.
constexpr auto kPatience = std::chrono::seconds(30);

SimpleAttributeOperand Field(std::uint32_t type, std::vector<QualifiedName> path,
                             std::uint32_t attribute = 13) {
  SimpleAttributeOperand operand;
  operand.type_definition_id = NodeId::Numeric(0, type);
  operand.browse_path = std::move(path);
  operand.attribute_id = attribute;
  return operand;
}

EventFilter ClientFilter() {
  EventFilter filter;
  for (const char* name : {"EventId", "EventType", "SourceName", "Time", "Message", "Severity"}) {
    filter.select_clauses.push_back(Field(EventNs0::kBaseEventType, {{0, name}}));
  }
  filter.select_clauses.push_back(Field(EventNs0::kConditionType, {}, 1));  // ConditionId
  filter.select_clauses.push_back(
      Field(EventNs0::kAlarmConditionType, {{0, "ActiveState"}, {0, "Id"}}));
  filter.select_clauses.push_back(
      Field(EventNs0::kAlarmConditionType, {{0, "AckedState"}, {0, "Id"}}));
  filter.select_clauses.push_back(Field(EventNs0::kConditionType, {{0, "Retain"}}));
  filter.select_clauses.push_back(
      Field(EventNs0::kExclusiveLimitAlarmType, {{0, "LimitState"}, {0, "CurrentState"}}));
  filter.select_clauses.push_back(Field(EventNs0::kBaseEventType, {{1, "CV"}}));
  LiteralOperand type;
  type.value.type = BuiltinType::kNodeId;
  type.value.elements = {NodeId::Numeric(0, EventNs0::kAlarmConditionType)};
  filter.where_clause.elements = {
      ContentFilterElement{kFilterOperatorOfType, {ToExtensionObject(type)}}};
  return filter;
}

// The events a Publish response carries (the count that leads each EventNotificationList).
std::size_t EventsIn(const PublishResponse& response) {
  std::size_t events = 0;
  for (const ExtensionObject& data : response.notification_message.notification_data) {
    if (!Holds<EventNotificationList>(data)) continue;
    BinaryReader r(
        std::span(reinterpret_cast<const std::uint8_t*>(data.body.data()), data.body.size()));
    std::int32_t count = 0;
    r.Read(count);
    if (r.ok() && count > 0) events += static_cast<std::size_t>(count);
  }
  return events;
}

struct Plant {
  Plant() {
    registered = testing::RegisterTestEventSpace(events);
    const EventCategory* limit = events.FindCategory(testing::kLimitCategory);
    conditions.reserve(kConditions);
    for (std::uint32_t i = 0; i < kConditions && registered; ++i) {
      std::u16string source =
          u"Plant.Area" + std::u16string(1, u'A' + static_cast<char16_t>(i % 10));
      source += u".Tank";
      for (const char c : std::to_string(i)) source.push_back(static_cast<char16_t>(c));
      std::shared_ptr<EventCondition> condition;
      registered =
          events.AddSource(source, {u"Plant"}) == S_OK &&
          events.FindOrCreateCondition(source, testing::kLimitCondition, &condition) == S_OK &&
          condition->SetCategory(*limit) == S_OK;
      const char16_t* names[] = {u"LO_LO", u"LO", u"HI", u"HI_HI"};
      const double limits[] = {10, 20, 80, 90};
      const std::uint32_t severities[] = {900, 500, 500, 900};
      for (int s = 0; s < 4 && registered; ++s) {
        registered = condition->DefineSubCondition(names[s], severities[s]) == S_OK &&
                     condition->SetSubConditionLimit(names[s], limits[s]) == S_OK;
      }
      conditions.push_back(std::move(condition));
    }
  }

  // Condition i goes active in HI, or back to normal.
  void Change(std::uint32_t i, bool active, double value) {
    EventCondition& c = *conditions[i];
    const FileTime now = da.clock.Now();
    c.BeginUpdate();
    c.SetTime(now);
    c.SetAttribute(testing::kCvId, t35::Variant::R8(value));
    if (active) {
      c.ActivateSubCondition(u"HI", now);
    } else {
      c.ReturnToNormal(now);
    }
    c.CommitUpdate();
  }

  t35::testing::DaRig da;
  TimerQueue timers;
  TaskPool pool{2};
  EventServer events{pool, timers, da.clock, u"%s %s"};
  std::vector<std::shared_ptr<EventCondition>> conditions;
  bool registered = false;
};

void BM_EventPath(benchmark::State& state) {
  Plant plant;
  if (!plant.registered) {
    state.SkipWithError("the event space or the conditions could not be made");
    return;
  }
  EventCatalog catalog(plant.events);
  EventMapper mapper(plant.events, catalog, "urn:calvarin:tolvane35");
  EngineEventSource source(plant.events, mapper, plant.da.clock);
  SubscriptionService service(*plant.da.server, ServerLimits{}, plant.da.clock, nullptr, nullptr,
                              SubscriptionService::Timing::kManual);
  service.AttachEvents(&source);

  CreateSubscriptionRequest create;
  create.requested_publishing_interval = kIntervalMs;
  create.publishing_enabled = true;
  std::uint32_t sub = 0;
  service.CreateSubscription(kSession, create,
                             [&](CreateSubscriptionResponse r) { sub = r.subscription_id; });
  CreateMonitoredItemsRequest items;
  items.subscription_id = sub;
  MonitoredItemCreateRequest item;
  item.item_to_monitor.node_id = NodeId::Numeric(0, EventNs0::kServer);
  item.item_to_monitor.attribute_id = kAttributeEventNotifier;
  item.requested_parameters.client_handle = 1;
  item.requested_parameters.queue_size = kMaxQueueSize;
  item.requested_parameters.filter = ToExtensionObject(ClientFilter());
  items.items_to_create = {item};
  StatusCode created = kBad;
  service.CreateMonitoredItems(kSession, items, [&](CreateMonitoredItemsResponse r) {
    if (r.results.size() == 1) created = r.results[0].status_code;
  });
  if (created != kGood) {
    state.SkipWithError("the event item was refused");
    return;
  }

  std::uint32_t last_sequence = 0;
  std::size_t received = 0;
  const auto publish_until = [&](std::size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (received < wanted && std::chrono::steady_clock::now() < deadline) {
      PublishRequest publish;
      if (last_sequence != 0) publish.subscription_acknowledgements = {{sub, last_sequence}};
      service.Publish(kSession, publish, [&](PublishResponse r) {
        last_sequence = r.notification_message.sequence_number;
        received += EventsIn(r);
      });
      plant.da.clock.Advance(kIntervalMs);
      service.RunDue();
    }
    return received >= wanted;
  };

  bool active = true;
  std::size_t sent = 0;
  const double cpu_start = bench::CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint32_t first = 0; first < kConditions; first += kBatch) {
      for (std::uint32_t i = first; i < first + kBatch; ++i) {
        plant.Change(i, active, active ? 85.0 : 50.0);
      }
      sent += kBatch;
      if (!publish_until(sent)) {
        state.SkipWithError("events were lost or stalled");
        return;
      }
    }
    active = !active;
  }
  const double cpu = bench::CpuSeconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  state.counters["events_per_second"] = wall > 0 ? static_cast<double>(received) / wall : 0;
  state.counters["cpu_us_per_event"] =
      received == 0 ? 0 : cpu * 1e6 / static_cast<double>(received);
  service.Shutdown();
}
BENCHMARK(BM_EventPath)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace t35::ua

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;
  std::printf("10,000 limit conditions, one event item: %.0f events/s, %.2f us CPU per event\n",
              reporter.figure("events_per_second"), reporter.figure("cpu_us_per_event"));
  return 0;
}
