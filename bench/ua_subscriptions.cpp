// OPC UA subscriptions: the server's CPU time per notification and the memory per monitored
// item. One subscription monitors 10,000 engine items (all on one fake-device item, so that one
// device value changes them all); each iteration changes the value, runs the groups' update and
// a publishing cycle that answers a Publish with the 10,000 notifications. The time covers the
// whole path: the engine's read and change detection, the item filter, the value mapping, the
// queues, the DataChangeNotification encoding and the retransmission copy. Memory: the heap in
// use before and after the items are created, per item (the engine's client item included;
// heap, not VmRSS, since each run reuses the memory the one before freed).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "frontend/opcua/subscription_service.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

constexpr std::uint32_t kSession = 1;
constexpr std::uint32_t kItems = 10000;
constexpr std::int64_t kIntervalMs = 100;

void BM_NotificationPath(benchmark::State& state) {
  t35::testing::DaRig da;
  SubscriptionService service(*da.server, ServerLimits{}, da.clock, nullptr, nullptr,
                              SubscriptionService::Timing::kManual);
  CreateSubscriptionRequest create;
  create.requested_publishing_interval = kIntervalMs;
  create.publishing_enabled = true;
  std::uint32_t sub = 0;
  service.CreateSubscription(kSession, create,
                             [&](CreateSubscriptionResponse r) { sub = r.subscription_id; });
  CreateMonitoredItemsRequest items;
  items.subscription_id = sub;
  for (std::uint32_t h = 0; h < kItems; ++h) {
    MonitoredItemCreateRequest c;
    c.item_to_monitor.node_id = NodeId::String(1, "Dev.I2");
    c.requested_parameters.client_handle = h;
    c.requested_parameters.sampling_interval = t35::testing::kManualRate;
    c.requested_parameters.queue_size = 1;
    items.items_to_create.push_back(c);
  }
  const std::size_t heap_before = mallinfo2().uordblks;
  service.CreateMonitoredItems(kSession, items, [](CreateMonitoredItemsResponse) {});
  const std::size_t heap_after = mallinfo2().uordblks;

  std::int16_t value = 0;
  std::uint32_t last_sequence = 0;
  std::size_t notifications = 0;
  const double cpu_start = bench::CpuSeconds();
  for (auto _ : state) {
    da.device.Set(u"Dev.I2", t35::DataValue{t35::Variant::I2(++value), kQualityGood, 0});
    service.SampleNow();
    PublishRequest publish;
    if (last_sequence != 0) publish.subscription_acknowledgements = {{sub, last_sequence}};
    service.Publish(kSession, publish, [&](PublishResponse r) {
      last_sequence = r.notification_message.sequence_number;
      if (!r.notification_message.notification_data.empty()) notifications += kItems;
    });
    da.clock.Advance(kIntervalMs);
    service.RunDue();
  }
  const double cpu = bench::CpuSeconds() - cpu_start;
  state.counters["cpu_us_per_notification"] =
      notifications == 0 ? 0 : cpu * 1e6 / static_cast<double>(notifications);
  state.counters["heap_bytes_per_item"] =
      static_cast<double>(heap_after - heap_before) / static_cast<double>(kItems);
}
BENCHMARK(BM_NotificationPath)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace t35::ua

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;
  std::printf("OPC UA notifications: %.2f us of CPU each, %.0f bytes of heap per monitored item\n",
              reporter.figure("cpu_us_per_notification"), reporter.figure("heap_bytes_per_item"));
  return 0;
}
