// One scan of a device through the whole engine: 1,000 items on one PLC (500 INT %R words
// scattered over 3,000 registers and 500 BOOL %M bits scattered over 2,000, mixed in the
// table) loaded from a configuration, added to a group and read with one device read, over a
// plcsim line that paces its replies at 19200 baud, in SNP and in SNP-X.
// The line's own time is what the scan cannot do without: the bytes on the wire (plcsim's
// counters) at the baud rate, plus the pauses the driver must keep before its requests (taken
// through the engine's clock, which this benchmark counts). The ratio shows what the engine,
// the driver and the pseudo-terminal add on top.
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
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry_store.h"
#include "server/app/server_manager.h"
#include "server/snp/memory_model.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"
#include "tools/plcsim/plc_simulator.h"
#include "platform/testing/test_support.h"
#include "bench/bench_support.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBaud = 19200;
constexpr std::uint32_t kBitsPerByte = 10;  // 8N1: the pseudo-terminal carries no parity
constexpr std::size_t kWords = 500;
constexpr std::uint32_t kWordSpan = 3000;
constexpr std::size_t kBits = 500;
constexpr std::uint32_t kBitSpan = 2000;
constexpr int kScans = 1;  // timed scans after the first, which opens the port and attaches

// The system clock, counting the time the engine asks to sleep: the driver's pauses.
class PauseCountingClock final : public Clock {
 public:
  FileTime Now() override { return SystemClock::Instance().Now(); }
  std::int64_t SteadyMs() override { return SystemClock::Instance().SteadyMs(); }
  void SleepMs(std::int64_t ms) override {
    slept_ms_.fetch_add(ms, std::memory_order_relaxed);
    SystemClock::Instance().SleepMs(ms);
  }
  std::int64_t slept_ms() const { return slept_ms_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> slept_ms_{0};
};

// An item's name: its memory's letter and its address. Built by appending (gcc -O3 warns
// falsely on a literal prefix concatenated with a temporary).
std::string Name(char memory, std::uint16_t address) {
  std::string name(1, memory);
  name += std::to_string(address);
  return name;
}

// A data-item row of 38 columns at the device's top level.
void WriteItem(std::ostream& out, int id, const std::string& name, int memory_type, int address,
               int data_type) {
  out << id << ",1,\"" << name
      << "\",0,0,0,0,0,0,0,0,\"\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\","
      << memory_type << ',' << address << ",0,0,0," << data_type << ",0,0,\"\",0,0,0\n";
}

// One port on `line`, one PLC, the items mixed word, bit, word...; `ids` gets their item IDs.
void WritePlant(const fs::path& file, const std::string& line, SnpDialect dialect,
                std::vector<std::u16string>* ids) {
  std::ofstream out(file);
  for (const char* s :
       {"CONVERSIONS", "SIMULATIONSIGNALS", "DIGITALALARMDEFINITIONS", "LIMITALARMDEFINITIONS",
        "DEVICEPARAMETERS", "TEMPLATE1FOLDERSROOT", "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT",
        "TEMPLATE1DATAITEMS", "TEMPLATE2FOLDERSROOT", "TEMPLATE2FOLDERS", "TEMPLATE2DATAITEMSROOT",
        "TEMPLATE2DATAITEMS"}) {
    out << '#' << s << "\nh\n";
  }
  out << "#PORTS\nh\n1,0,\"Line\",0,0,0,\"" << line << "\"," << kBaud << ",8,0,0,0,1,0,"
      << (dialect == SnpDialect::kSnpX ? 1 : 0) << "\n#DEVICES\nh\n"
      << "1,1,\"PLC\",0,0,0,5,0,1000,1000,3,10000,64,8,0,0,0,0,0,\"PLC1\"\n"
      << "#FOLDERS\nh\n#DATAITEMSROOT\nh\n";
  const std::set<std::uint16_t> words = bench::Scattered(kWords, kWordSpan, 1);
  const std::set<std::uint16_t> bits = bench::Scattered(kBits, kBitSpan, 2);
  auto word = words.begin();
  auto bit = bits.begin();
  int id = 0;
  auto add = [&](const std::string& name, int memory_type, int address, int data_type) {
    WriteItem(out, ++id, name, memory_type, address, data_type);
    ids->push_back(u"Line.PLC." + std::u16string(name.begin(), name.end()));
  };
  while (word != words.end() || bit != bits.end()) {
    if (word != words.end()) {
      add(Name('R', *word), kMemR, *word, kTypeInt);
      ++word;
    }
    if (bit != bits.end()) {
      add(Name('M', *bit), kMemM, *bit, kTypeBool);
      ++bit;
    }
  }
  out << "#DATAITEMS\nh\n";
}

void EngineScan(benchmark::State& state) {
  const auto dialect = state.range(0) == 0 ? SnpDialect::kSnp : SnpDialect::kSnpX;
  state.SetLabel(dialect == SnpDialect::kSnp ? "SNP" : "SNP-X");
  test_support::TempDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  setenv("TOLVANE35_TRACE_DIR", dir.path().c_str(), 1);
  plcsim::SimulatorOptions sim_options;
  sim_options.plcs = {{"PLC1", dialect}};
  sim_options.pace = true;
  plcsim::PlcSimulator sim(sim_options);
  std::string error;
  if (sim.Start(&error) != S_OK) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::u16string> ids;
  WritePlant(dir.path() / "plant.txt", sim.slave_path(), dialect, &ids);
  std::ofstream(dir.path() / "registry.reg") << "Windows Registry Editor Version 5.00\n";

  PauseCountingClock clock;
  ServerManager::Options options;
  options.clock = &clock;
  options.reporter = [](const LoadMessage& m) {
    std::fprintf(stderr, "%s\n", m.Describe().c_str());
  };
  ServerManager manager(std::move(options));
  if (manager.Start(RegistryStore(dir.path() / "registry.reg")) != S_OK ||
      manager.LoadConfiguration((dir.path() / "plant.mdb").string()) != S_OK) {
    state.SkipWithError("the configuration did not load");
    return;
  }
  // Inactive: the group reads only when asked, so that nothing but the scan uses the line.
  GroupSpec spec;
  spec.active = false;
  std::shared_ptr<Group> group;
  if (manager.da_server().AddGroup(spec, nullptr, &group, nullptr) != S_OK) {
    state.SkipWithError("no group");
    return;
  }
  std::vector<ItemDef> defs(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) defs[i].item_id = ids[i];
  std::vector<ItemResult> added;
  if (group->AddItems(defs, &added) != S_OK) {
    state.SkipWithError("an item could not be added");
    return;
  }
  std::vector<std::uint32_t> handles;
  for (const ItemResult& r : added) handles.push_back(r.server_handle);

  std::vector<ItemState> states;
  auto scan = [&] {
    if (group->Read(DataSource::kDevice, handles, &states) != S_OK) return false;
    for (const ItemState& s : states) {
      if (s.data.quality != kQualityGood) return false;
    }
    return true;
  };
  if (!scan()) {
    state.SkipWithError("the first scan failed");
    return;
  }

  const plcsim::SimCounters before = sim.Counters();
  const std::int64_t slept_before = clock.slept_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!scan()) state.SkipWithError("a scan failed");
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const plcsim::SimCounters after = sim.Counters();
  const double scans = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>((after.bytes_received - before.bytes_received) +
                                           (after.bytes_written - before.bytes_written)) /
                       scans;
  const double pauses_ms = static_cast<double>(clock.slept_ms() - slept_before) / scans;
  const double line_ms = 1000.0 * bytes * kBitsPerByte / kBaud + pauses_ms;
  // The pseudo-terminal carries requests at once; only the replies are paced.
  const double reply_bytes =
      static_cast<double>(after.bytes_written - before.bytes_written) / scans;
  const double paced_ms = 1000.0 * reply_bytes * kBitsPerByte / kBaud + pauses_ms;
  const double scan_ms = elapsed_ms / scans;
  const std::string prefix = dialect == SnpDialect::kSnp ? "snp_" : "snpx_";
  state.counters[prefix + "scan_ms"] = scan_ms;
  state.counters[prefix + "line_ms"] = line_ms;
  state.counters[prefix + "pauses_ms"] = pauses_ms;
  state.counters[prefix + "wire_bytes"] = bytes;
  state.counters[prefix + "driver_frames"] =
      static_cast<double>(after.frames_received - before.frames_received) / scans;
  state.counters[prefix + "scan_over_line"] = scan_ms / line_ms;
  state.counters[prefix + "paced_ms"] = paced_ms;
  state.counters[prefix + "scan_over_paced"] = scan_ms / paced_ms;
  if (after.problems != before.problems) state.SkipWithError("plcsim saw protocol problems");
  manager.da_server().RemoveGroup(group);
}

BENCHMARK(EngineScan)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("snpx")
    ->Iterations(kScans)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace t35

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;

  for (const char* dialect : {"snp", "snpx"}) {
    const std::string p = std::string(dialect) + "_";
    const char* name = dialect[3] == 'x' ? "SNP-X" : "SNP";
    std::printf(
        "engine scan, %s, 1,000 items at %u baud: %.0f ms against %.0f ms of line time "
        "(%.0f bytes on the wire, %.0f ms of pauses, %.0f frames from the driver): "
        "ratio %.2f\n",
        name, t35::kBaud, reporter.figure(p + "scan_ms"), reporter.figure(p + "line_ms"),
        reporter.figure(p + "wire_bytes"), reporter.figure(p + "pauses_ms"),
        reporter.figure(p + "driver_frames"), reporter.figure(p + "scan_over_line"));
    std::printf(
        "engine scan, %s: %.0f ms against %.0f ms of paced time (replies at the baud rate "
        "and pauses; the pseudo-terminal carries requests at once): ratio %.2f\n",
        name, reporter.figure(p + "scan_ms"), reporter.figure(p + "paced_ms"),
        reporter.figure(p + "scan_over_paced"));
  }
  return 0;
}
