// The engine serving a large plant to many clients: 100,000 local INT items (10 ports x 10
// devices x 10 folders x 100 items, each with an initial value) loaded through the server's
// manager, read by 100 groups of 1,000 items at a 100 ms update rate. Local items never reach
// a device, so the ports are never opened and the figures are the engine's own cost.
//
// Two cases, each with a fresh manager:
//  - every update delivered: "AlwaysUpdateTimestamp" on (the engine's default); each read of a
//    local item is stamped with the read time, so every periodic update sends every item and
//    the data-change callback counts exactly the item updates the groups performed;
//  - a tenth changing: "AlwaysUpdateTimestamp" off; between updates a group Write gives a tenth
//    of each group's items a new value, and the callback counts the changes delivered.
// Figures: item updates per second, process CPU time per item update (getrusage), resident
// memory per tag (VmRSS before and after the items are added), delivered changes per second,
// and the CPU time per item update when the same items are read by 1,000 groups of 100.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/registry_store.h"
#include "platform/testing/test_support.h"
#include "server/app/server_manager.h"
#include "server/identity/product_identity.h"
#include "server/snp/memory_model.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

constexpr int kPorts = 10;
constexpr int kDevicesPerPort = 10;
constexpr int kFoldersPerDevice = 10;
constexpr int kItemsPerFolder = 100;
constexpr int kItems = kPorts * kDevicesPerPort * kFoldersPerDevice * kItemsPerFolder;
constexpr int kItemsPerGroup = 1000;
// The same items in ten times as many groups: the cost per item update should not depend on
// how the items are spread over groups.
constexpr int kItemsPerSmallGroup = 100;
constexpr std::uint32_t kUpdateRateMs = 100;
constexpr int kChangingShare = 10;  // one item in this many gets a new value every tick
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kRunTime = std::chrono::seconds(10);

// The five engine tables and the eight template tables, empty.
std::string EmptyEngineTables() {
  std::string out;
  for (const char* s :
       {"CONVERSIONS", "SIMULATIONSIGNALS", "DIGITALALARMDEFINITIONS", "LIMITALARMDEFINITIONS",
        "DEVICEPARAMETERS", "TEMPLATE1FOLDERSROOT", "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT",
        "TEMPLATE1DATAITEMS", "TEMPLATE2FOLDERSROOT", "TEMPLATE2FOLDERS", "TEMPLATE2DATAITEMSROOT",
        "TEMPLATE2DATAITEMS"}) {
    out += std::string("#") + s + "\nh\n";
  }
  return out;
}

std::string Numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05d", prefix, n);
  return text;
}

// The plant's configuration text; `item_ids` gets every item's ID, in group order.
std::string LocalPlant(std::vector<std::u16string>* item_ids) {
  std::string ports = "#PORTS\nh\n";
  std::string devices = "#DEVICES\nh\n";
  std::string folders = "#FOLDERS\nh\n";
  std::string items = "#DATAITEMS\nh\n";
  int device_id = 0;
  int folder_id = 0;
  int item_id = 0;
  for (int p = 1; p <= kPorts; ++p) {
    const std::string port = Numbered("Line", p);
    ports += std::to_string(p) + ",0,\"" + port + "\",0,0,0,\"COM" + std::to_string(p) +
             "\",19200,8,0,0,0,1,0,0\n";
    for (int d = 0; d < kDevicesPerPort; ++d) {
      const std::string device = Numbered("PLC", ++device_id);
      devices += std::to_string(device_id) + "," + std::to_string(p) + ",\"" + device +
                 "\",0,0,0,1,0,1000,1000,3,10000,16,8,0,0,0,0,0,\"" + device + "\"\n";
      for (int f = 0; f < kFoldersPerDevice; ++f) {
        const std::string folder = Numbered("Folder", ++folder_id);
        folders += std::to_string(folder_id) + "," + std::to_string(device_id) + ",0,\"" + folder +
                   "\",0,0,0,0,0,0,0\n";
        for (int i = 0; i < kItemsPerFolder; ++i) {
          const std::string name = Numbered("Item", ++item_id);
          items += std::to_string(item_id) + "," + std::to_string(folder_id) + ",\"" + name +
                   "\",0,0,0,0,0,0,0,1,\"" + std::to_string(item_id % 1000) +
                   "\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\"," +
                   std::to_string(kMemR) + "," + std::to_string(f * kItemsPerFolder + i + 1) +
                   ",0,0,0," + std::to_string(kTypeInt) + ",0,0,\"\",0,0,0\n";
          const std::string id = port + "." + device + "." + folder + "." + name;
          item_ids->emplace_back(id.begin(), id.end());
        }
      }
    }
  }
  return EmptyEngineTables() + ports + devices + folders + "#DATAITEMSROOT\nh\n" + items;
}

void Groups(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  const int items_per_group = static_cast<int>(state.range(1));
  const int group_count = kItems / items_per_group;
  const bool small = items_per_group != kItemsPerGroup;
  test_support::TempDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  setenv("TOLVANE35_TRACE_DIR", dir.path().c_str(), 1);
  std::vector<std::u16string> ids;
  std::ofstream(dir.path() / "plant.txt") << LocalPlant(&ids);
  std::ofstream(dir.path() / "registry.reg") << "Windows Registry Editor Version 5.00\n";
  RegistryStore store(dir.path() / "registry.reg");
  if (changing && store.Set(kSettingsKey, u"AlwaysUpdateTimestamp", RegValue::Dword(0)) != S_OK) {
    state.SkipWithError("the registry store cannot be written");
    return;
  }

  // Made before the manager, so that they outlive every callback of its groups.
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> callbacks{0};
  const DataChangeCallback count = [&](const DataChange& change) {
    delivered.fetch_add(change.items.size(), std::memory_order_relaxed);
    callbacks.fetch_add(1, std::memory_order_relaxed);
  };

  ServerManager::Options options;
  options.reporter = [](const LoadMessage& m) {
    std::fprintf(stderr, "%s\n", m.Describe().c_str());
  };
  ServerManager manager(std::move(options));
  if (manager.Start(store) != S_OK ||
      manager.LoadConfiguration((dir.path() / "plant.mdb").string()) != S_OK) {
    state.SkipWithError("the plant did not load");
    return;
  }

  // Groups are made inactive so that none updates while the others are still being filled.
  const std::size_t rss_before = bench::ResidentBytes();
  std::vector<std::shared_ptr<Group>> groups(static_cast<std::size_t>(group_count));
  std::vector<std::vector<std::uint32_t>> handles(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    GroupSpec spec;
    spec.active = false;
    spec.requested_update_rate_ms = kUpdateRateMs;
    std::uint32_t rate = 0;
    if (Failed(manager.da_server().AddGroup(spec, count, &groups[g], &rate)) ||
        rate != kUpdateRateMs) {
      state.SkipWithError("a group could not be made at the update rate");
      return;
    }
    std::vector<ItemDef> defs(static_cast<std::size_t>(items_per_group));
    for (std::size_t i = 0; i < defs.size(); ++i) {
      defs[i].item_id = ids[g * defs.size() + i];
      defs[i].client_handle = static_cast<std::uint32_t>(i);
    }
    std::vector<ItemResult> results;
    if (groups[g]->AddItems(defs, &results) != S_OK) {
      state.SkipWithError("an item could not be added");
      return;
    }
    for (const ItemResult& r : results) handles[g].push_back(r.server_handle);
  }
  const std::size_t rss_after = bench::ResidentBytes();

  for (const auto& group : groups) group->SetActive(true);
  std::this_thread::sleep_for(kWarmUp);  // the first update of each group sends it in full

  const std::size_t changed_per_group = static_cast<std::size_t>(items_per_group / kChangingShare);
  std::vector<WriteResult> write_results;
  std::int16_t tick = 0;
  for (auto _ : state) {
    const std::uint64_t delivered_before = delivered.load();
    const std::uint64_t callbacks_before = callbacks.load();
    const double cpu_before = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + kRunTime;
    if (changing) {
      for (auto next = start; next < end; next += std::chrono::milliseconds(kUpdateRateMs)) {
        ++tick;
        const std::vector<Variant> values(changed_per_group, Variant::I2(tick));
        for (std::size_t g = 0; g < groups.size(); ++g) {
          const auto written = std::span(handles[g]).first(changed_per_group);
          if (groups[g]->Write(written, values, &write_results) != S_OK) {
            state.SkipWithError("a write failed");
          }
        }
        std::this_thread::sleep_until(next + std::chrono::milliseconds(kUpdateRateMs));
      }
    } else {
      std::this_thread::sleep_until(end);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = bench::CpuSeconds() - cpu_before;
    const auto items = static_cast<double>(delivered.load() - delivered_before);
    const auto updates = static_cast<double>(callbacks.load() - callbacks_before);
    const double nominal_updates = seconds * 1000.0 / kUpdateRateMs * group_count;
    state.SetIterationTime(seconds);
    if (changing) {
      state.counters["changes_per_s"] = items / seconds;
      state.counters["change_cpu_per_s"] = cpu / seconds;
      state.counters["change_updates_share"] = updates / nominal_updates;
    } else if (small) {
      state.counters["small_cpu_us_per_item_update"] = items > 0 ? 1e6 * cpu / items : 0;
      state.counters["small_updates_share"] = updates / nominal_updates;
    } else {
      state.counters["item_updates_per_s"] = items / seconds;
      state.counters["cpu_us_per_item_update"] = items > 0 ? 1e6 * cpu / items : 0;
      state.counters["updates_share"] = updates / nominal_updates;
      state.counters["rss_bytes_per_tag"] =
          (static_cast<double>(rss_after) - static_cast<double>(rss_before)) / kItems;
    }
  }
  for (const auto& group : groups) manager.da_server().RemoveGroup(group);
  state.SetLabel(changing ? "a tenth changing" : "every update delivered");
}

BENCHMARK(Groups)
    ->Args({0, kItemsPerGroup})
    ->Args({1, kItemsPerGroup})
    ->Args({0, kItemsPerSmallGroup})
    ->ArgNames({"changing", "items_per_group"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace t35

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;

  std::printf(
      "engine groups: %.0f item updates/s (%d groups x %d items at %u ms; %.0f%% of the "
      "nominal updates ran)\n",
      reporter.figure("item_updates_per_s"), t35::kItems / t35::kItemsPerGroup, t35::kItemsPerGroup,
      t35::kUpdateRateMs, 100 * reporter.figure("updates_share"));
  std::printf("engine groups: %.3f us CPU per item update (process, user + system)\n",
              reporter.figure("cpu_us_per_item_update"));
  std::printf("engine groups: %.0f bytes/tag resident (VmRSS, %d items in groups)\n",
              reporter.figure("rss_bytes_per_tag"), t35::kItems);
  std::printf(
      "engine groups of %d items: %.3f us CPU per item update (%.0f%% of the nominal "
      "updates ran)\n",
      t35::kItemsPerSmallGroup, reporter.figure("small_cpu_us_per_item_update"),
      100 * reporter.figure("small_updates_share"));
  std::printf(
      "engine groups, a tenth changing: %.0f delivered changes/s (%.2f CPU s/s, %.0f%% of "
      "the nominal updates delivered)\n",
      reporter.figure("changes_per_s"), reporter.figure("change_cpu_per_s"),
      100 * reporter.figure("change_updates_share"));
  return 0;
}
