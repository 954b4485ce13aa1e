// Limit alarms on a busy plant: 10,000 local REAL items, each the source of one LIMIT_EXCEEDED
// condition (10 limit definitions of 1,000 items, LO_LO 10, LO 20, HI 80, HI_HI 90, update
// period 0.1 s), started by the alarm manager on the DA server's internal groups, with one
// event subscription (buffer 100 ms) counting the notifications it receives.
//
// Every 100 ms one write gives every item a new value: item i holds (i + tick) mod 100, so each
// item walks through LO_LO, LO, normal, HI and HI_HI once every 100 ticks (five transitions per
// item and 10 s, about 5,000 condition events per second over the plant). Every write changes
// every value, so each group update hands every item's value to its condition.
//
// Two cases on the same plant and writes: the alarms, and a baseline in which plain groups of
// the same items and rate count the values instead. Figures: values evaluated per second,
// process CPU per evaluated value (user + system, getrusage; the writes and the DA updates
// included), the same for the baseline, their difference (the conditions' own cost), and
// events delivered per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/file_reader.h"
#include "server/config/address_nodes.h"
#include "server/config/testing/config_text.h"
#include "server/engine/alarm_manager.h"
#include "server/engine/event_space.h"
#include "server/engine/snp_da_component.h"
#include "toolkit/da_test_support.h"
#include "toolkit/event_server.h"

namespace t35 {
namespace {

constexpr int kDefinitions = 10;
constexpr int kItemsPerDefinition = 1000;
constexpr int kItems = kDefinitions * kItemsPerDefinition;
constexpr std::uint32_t kUpdateRateMs = 100;
constexpr int kValueCycle = 100;  // the values run 0..99
constexpr std::uint32_t kEventBufferMs = 100;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kRunTime = std::chrono::seconds(10);
constexpr char kTextPath[] = "/cfg/alarms.txt";
constexpr char kConfigured[] = "/cfg/alarms.mdb";

// Limit definitions 1..kDefinitions, every 0.1 s, all four limits enabled.
std::string LimitDefinitions() {
  config_text::File f;
  for (int id = 1; id <= kDefinitions; ++id) {
    std::string row = std::to_string(id);
    row.append(",0,\"Level\",0,0.1,1,\"level\",0");
    row.append(",1,10,\"very low\",400,1,1,20,\"low\",200,0,1,80,\"high\",200,0");
    row.append(",1,90,\"very high\",400,1");
    f.rows["LimitAlarmDefinitions"].push_back(row);
  }
  return f.Text();
}

// Plant.Area<d>.Item<n>: local REAL items of limit definition d; their IDs in order.
std::vector<std::u16string> BuildPlant(AddressSpace& space) {
  std::vector<std::u16string> ids;
  auto plant = std::make_shared<Node>(NodeKind::kBranch);
  plant->set_name(u"Plant");
  space.AddChildBranch(*space.root(), plant);
  for (int d = 1; d <= kDefinitions; ++d) {
    auto area = std::make_shared<Node>(NodeKind::kBranch);
    const std::string area_name = "Area" + std::to_string(d);
    area->set_name(std::u16string(area_name.begin(), area_name.end()));
    space.AddChildBranch(*plant, area);
    for (int i = 0; i < kItemsPerDefinition; ++i) {
      auto item = std::make_shared<DataItemNode>();
      const std::string name = "Item" + std::to_string(i);
      item->set_name(std::u16string(name.begin(), name.end()));
      item->access_rights = testing::kReadWrite;
      item->canonical_type = VT_R8;
      item->device_type = VT_R8;
      item->local = true;
      item->local_value = Variant::R8(50);
      item->alarming = true;
      item->alarm_text = item->name();
      item->limit_alarm_id = d;
      space.AddChildLeaf(*area, item);
      std::string id = "Plant." + area_name;
      id.append(".").append(name);
      ids.emplace_back(id.begin(), id.end());
    }
  }
  return ids;
}

void Conditions(benchmark::State& state) {
  const bool alarms = state.range(0) != 0;
  FakeFileOpener files;
  files.Add(kTextPath, LimitDefinitions());
  SnpDAComponent component(nullptr, TraceLoadReporter(), files);
  if (component.LoadEngineConfiguration(kConfigured, false) != S_OK) {
    state.SkipWithError("the definitions did not load");
    return;
  }
  // Made before the event server, the manager and the groups, so that it outlives them.
  std::atomic<std::uint64_t> baseline_values{0};
  testing::DaRig rig;
  const std::vector<std::u16string> ids = BuildPlant(rig.space);
  EventServer events(rig.pool, rig.timers, rig.clock, u"%s %s");
  std::atomic<std::uint64_t> delivered{0};
  std::shared_ptr<EventSubscription> subscription;
  AlarmManager manager;
  std::vector<std::shared_ptr<Group>> baseline;
  if (RegisterEventSpace(events) != S_OK || events.CreateSubscription(
                                                true, kEventBufferMs, 0,
                                                [&](const EventBatch& batch) {
                                                  delivered.fetch_add(batch.events.size(),
                                                                      std::memory_order_relaxed);
                                                },
                                                &subscription, nullptr, nullptr) != S_OK) {
    state.SkipWithError("the event server did not start");
    return;
  }
  if (alarms) {
    if (manager.Start(component, events, *rig.server, rig.space) != S_OK) {
      state.SkipWithError("the alarms did not start");
      return;
    }
  } else {
    for (int d = 0; d < kDefinitions; ++d) {
      GroupSpec spec;
      spec.requested_update_rate_ms = kUpdateRateMs;
      std::shared_ptr<Group> group;
      rig.server->AddGroup(
          spec,
          [&](const DataChange& change) {
            baseline_values.fetch_add(change.items.size(), std::memory_order_relaxed);
          },
          &group, nullptr);
      const auto first = ids.begin() + d * kItemsPerDefinition;
      testing::AddItems(*group, {first, first + kItemsPerDefinition});
      baseline.push_back(group);
    }
  }
  const auto evaluated = [&] {
    std::uint64_t n = baseline_values.load();
    for (int d = 1; d <= kDefinitions; ++d) {
      if (const auto s = manager.LimitSubscription(d)) n += s->values_evaluated();
    }
    return n;
  };

  auto writer = rig.AddGroup();
  const std::vector<std::uint32_t> handles = testing::AddItems(*writer, ids);
  std::vector<Variant> values(handles.size());
  std::vector<WriteResult> results;
  int tick = 0;
  const auto write_all = [&] {
    ++tick;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = Variant::R8(static_cast<double>((static_cast<int>(i) + tick) % kValueCycle));
    }
    return writer->Write(handles, values, &results) == S_OK;
  };

  const auto run = [&](auto duration) {
    // Bounded by the clock: a write slower than a tick shortens the sleeps, not the run.
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto next = std::chrono::steady_clock::now(); next < end;
         next = std::max(next + std::chrono::milliseconds(kUpdateRateMs),
                         std::chrono::steady_clock::now())) {
      if (!write_all()) return false;
      std::this_thread::sleep_until(next + std::chrono::milliseconds(kUpdateRateMs));
    }
    return true;
  };
  if (!run(kWarmUp)) {
    state.SkipWithError("a write failed");
    return;
  }
  for (auto _ : state) {
    const std::uint64_t values_before = evaluated();
    const std::uint64_t events_before = delivered.load();
    const double cpu_before = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!run(kRunTime)) state.SkipWithError("a write failed");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = bench::CpuSeconds() - cpu_before;
    const auto n = static_cast<double>(evaluated() - values_before);
    state.SetIterationTime(seconds);
    const char* prefix = alarms ? "alarm_" : "base_";
    state.counters[std::string(prefix) + "values_per_s"] = n / seconds;
    state.counters[std::string(prefix) + "cpu_us_per_value"] = n > 0 ? 1e6 * cpu / n : 0;
    if (alarms) {
      state.counters["events_per_s"] =
          static_cast<double>(delivered.load() - events_before) / seconds;
    }
  }
  manager.Stop();
  for (const auto& group : baseline) rig.server->RemoveGroup(group);
  events.Shutdown();
  state.SetLabel(alarms ? "limit conditions" : "plain groups");
}

BENCHMARK(Conditions)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("alarms")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace t35

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;

  const double alarm = reporter.figure("alarm_cpu_us_per_value");
  const double base = reporter.figure("base_cpu_us_per_value");
  std::printf(
      "alarm conditions: %.0f values evaluated/s (%d limit conditions, %d definitions at %u "
      "ms)\n",
      reporter.figure("alarm_values_per_s"), t35::kItems, t35::kDefinitions, t35::kUpdateRateMs);
  std::printf(
      "alarm conditions: %.3f us CPU per evaluated value (process; plain groups of the same "
      "items: %.3f us, so %.3f us for the conditions and their events)\n",
      alarm, base, alarm - base);
  std::printf("alarm conditions: %.0f events/s delivered to one subscription\n",
              reporter.figure("events_per_s"));
  return 0;
}
