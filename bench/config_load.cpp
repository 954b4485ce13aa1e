// Loading a large plant's configuration as the server does at its start: 100,000 data items on
// real PLC addresses (INT %R words and BOOL %M bits, mixed) under 10 ports x 100 devices x
// 1,000 folders, each folder also bound to a template 2 of 10 items at a base address of its
// own. Figures: the wall time of the manager's Start and LoadConfiguration, and the resident
// memory the load adds (VmRSS before and after), per data item.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "server/app/server_manager.h"
#include "server/snp/memory_model.h"
#include "toolkit/da_server.h"
#include "platform/testing/test_support.h"
#include "bench/bench_support.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

constexpr int kPorts = 10;
constexpr int kDevicesPerPort = 10;
constexpr int kFoldersPerDevice = 10;
constexpr int kItemsPerFolder = 100;
constexpr int kItems = kPorts * kDevicesPerPort * kFoldersPerDevice * kItemsPerFolder;
constexpr int kTemplateItems = 10;
constexpr int kTemplateBase = 2000;  // %R of a folder's template: kTemplateBase + 10 * folder

std::string Numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05d", prefix, n);
  return text;
}

// A data-item row of 38 columns under `parent` (a device, folder or template root).
void WriteItem(std::ostream& out, int id, int parent, const std::string& name, int memory_type,
               int address, int data_type) {
  out << id << ',' << parent << ",\"" << name
      << "\",0,0,0,0,0,0,0,0,\"\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\","
      << memory_type << ',' << address << ",0,0,0," << data_type << ",0,0,\"\",0,0,0\n";
}

// Writes the plant's configuration, streamed so that no copy of its text stays in memory.
void WritePlant(const fs::path& file) {
  std::ofstream out(file);
  for (const char* s : {"CONVERSIONS", "SIMULATIONSIGNALS", "DIGITALALARMDEFINITIONS",
                        "LIMITALARMDEFINITIONS", "DEVICEPARAMETERS", "TEMPLATE1FOLDERSROOT",
                        "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT", "TEMPLATE1DATAITEMS"}) {
    out << '#' << s << "\nh\n";
  }
  out << "#TEMPLATE2FOLDERSROOT\nh\n1,0,\"Pump\",0,\"pump\"\n#TEMPLATE2FOLDERS\nh\n"
      << "#TEMPLATE2DATAITEMSROOT\nh\n";
  for (int i = 1; i <= kTemplateItems; ++i) {
    WriteItem(out, i, 1, Numbered("Word", i), kMemR, i, kTypeInt);
  }
  out << "#TEMPLATE2DATAITEMS\nh\n#PORTS\nh\n";
  for (int p = 1; p <= kPorts; ++p) {
    out << p << ",0,\"" << Numbered("Line", p) << "\",0,0,0,\"COM" << p
        << "\",19200,8,0,0,0,1,0,0\n";
  }
  out << "#DEVICES\nh\n";
  for (int d = 1; d <= kPorts * kDevicesPerPort; ++d) {
    out << d << ',' << (d - 1) / kDevicesPerPort + 1 << ",\"" << Numbered("PLC", d)
        << "\",0,0,0,1,0,1000,1000,3,10000,16,8,0,0,0,0,0,\"" << Numbered("P", d) << "\"\n";
  }
  out << "#FOLDERS\nh\n";
  for (int f = 1; f <= kPorts * kDevicesPerPort * kFoldersPerDevice; ++f) {
    const int in_device = (f - 1) % kFoldersPerDevice;
    out << f << ',' << (f - 1) / kFoldersPerDevice + 1 << ",0,\"" << Numbered("Folder", f)
        << "\",0,0,0,0,1,1," << kTemplateBase + kTemplateItems * in_device << "\n";
  }
  out << "#DATAITEMSROOT\nh\n#DATAITEMS\nh\n";
  for (int i = 0; i < kItems; ++i) {
    const int folder = i / kItemsPerFolder + 1;
    // Within a device: words %R1.. and bits %M1.., alternating.
    const int address = (i % (kFoldersPerDevice * kItemsPerFolder)) / 2 + 1;
    if (i % 2 == 0) {
      WriteItem(out, i + 1, folder, Numbered("Item", i + 1), kMemR, address, kTypeInt);
    } else {
      WriteItem(out, i + 1, folder, Numbered("Item", i + 1), kMemM, address, kTypeBool);
    }
  }
}

std::u16string LastFolderId() {
  const int devices = kPorts * kDevicesPerPort;
  const std::string id = Numbered("Line", kPorts) + "." + Numbered("PLC", devices) + "." +
                         Numbered("Folder", devices * kFoldersPerDevice);
  return std::u16string(id.begin(), id.end());
}

void ConfigLoad(benchmark::State& state) {
  test_support::TempDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  setenv("TOLVANE35_TRACE_DIR", dir.path().c_str(), 1);
  WritePlant(dir.path() / "plant.txt");
  std::ofstream(dir.path() / "registry.reg") << "Windows Registry Editor Version 5.00\n";
  const RegistryStore store(dir.path() / "registry.reg");
  const std::string config = (dir.path() / "plant.mdb").string();

  for (auto _ : state) {
    const std::size_t rss_before = bench::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    ServerManager::Options options;
    options.reporter = [](const LoadMessage& m) {
      std::fprintf(stderr, "%s\n", m.Describe().c_str());
    };
    ServerManager manager(std::move(options));
    if (manager.Start(store) != S_OK || manager.LoadConfiguration(config) != S_OK) {
      state.SkipWithError("the plant did not load");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t rss_after = bench::ResidentBytes();
    // The last folder shows its own items and its template's, or the load measured less.
    std::vector<AddressSpace::Entry> children;
    if (manager.da_server().Browse(LastFolderId(), &children) != S_OK ||
        children.size() != kItemsPerFolder + kTemplateItems) {
      state.SkipWithError("the last folder does not hold its items and its template's");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["load_s"] = seconds;
    state.counters["load_us_per_item"] = 1e6 * seconds / kItems;
    const double added = static_cast<double>(rss_after) - static_cast<double>(rss_before);
    state.counters["rss_mib"] = added / (1 << 20);
    state.counters["rss_bytes_per_item"] = added / kItems;
  }
}

// Once: the first load in a fresh heap is the one whose memory is measured.
BENCHMARK(ConfigLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace t35

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;

  std::printf(
      "configuration load: %.2f s for %d data items (%.1f us/item; 10 ports, 100 "
      "devices, 1,000 folders each with a template of %d items)\n",
      reporter.figure("load_s"), t35::kItems, reporter.figure("load_us_per_item"),
      t35::kTemplateItems);
  std::printf("configuration load: %.1f MiB resident added, %.0f bytes/data item (VmRSS)\n",
              reporter.figure("rss_mib"), reporter.figure("rss_bytes_per_item"));
  return 0;
}
