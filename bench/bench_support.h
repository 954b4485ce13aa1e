// What the benchmarks share: process CPU time, resident memory from /proc, addresses scattered
// the same way in every run, a console reporter that keeps each counter's last value for the
// summary lines a benchmark prints at its end, and the run of a benchmark program's main.
// Benchmarks only; one thread.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace t35::bench {

// CPU time of the whole process so far (user + system), in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in bytes (VmRSS of /proc/self/status); 0 when it cannot be read.
inline std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// `n` distinct addresses in 1..span, the same for the same seed.
inline std::set<std::uint16_t> Scattered(std::size_t n, std::uint32_t span, std::uint32_t seed) {
  std::set<std::uint16_t> out;
  std::uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1664525u + 1013904223u;
    out.insert(static_cast<std::uint16_t>(1 + (x >> 8) % span));
  }
  return out;
}

// The console report, keeping the last value of each counter for the summary lines.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      for (const auto& [name, counter] : run.counters) figures_[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double figure(const std::string& name) const {
    const auto it = figures_.find(name);
    return it == figures_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> figures_;
};

// The benchmarks named on the command line, run into `reporter`, whose figures the caller then
// prints as its summary. False, with the arguments reported, for an argument the library does
// not know: the caller exits 1.
inline bool RunBenchmarks(int* argc, char** argv, SummaryReporter* reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace t35::bench
