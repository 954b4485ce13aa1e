// One read batch of a realistic item set (500 scattered %R words and 2,000 %M bits on one PLC)
// through the polling engine and the SNP link to plcsim, which paces its replies at the baud
// rate. Reports frames and bytes on the wire, and how the elapsed time compares with the time
// the line needs just to carry those bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "server/snp/device_request.h"
#include "server/snp/snp_scanner.h"
#include "tools/plcsim/plc_simulator.h"
#include "bench/bench_support.h"

namespace t35 {
namespace {

constexpr std::uint32_t kBitsPerByte = 10;  // 8N1

void PollingEngineRead(benchmark::State& state) {
  const auto dialect = state.range(0) == 0 ? SnpDialect::kSnp : SnpDialect::kSnpX;
  const auto baud = static_cast<std::uint32_t>(state.range(1));
  plcsim::SimulatorOptions options;
  options.plcs = {{"PLC1", dialect}};
  options.pace = true;
  plcsim::PlcSimulator sim(options);
  std::string error;
  if (sim.Start(&error) != S_OK) {
    state.SkipWithError(error.c_str());
    return;
  }
  SnpPortRecord port;
  port.name = "COM1";
  port.serial.file_name = sim.slave_path();
  port.serial.baud_rate = baud;
  port.protocol_mode = dialect == SnpDialect::kSnpX ? 1 : 0;
  SnpDeviceRecord plc;
  plc.snp_id = "PLC1";
  plc.model_code = 5;
  plc.model_row[1] = 1024;
  plc.model_row[3] = 124;
  plc.bit_gap = 64;
  plc.word_gap = 8;
  plc.read_timeout_ms = 1000;
  plc.write_timeout_ms = 1000;
  const std::set<std::uint16_t> words = bench::Scattered(500, 3000, 1);
  const std::set<std::uint16_t> bits = bench::Scattered(2000, 8000, 2);

  SnpScanner scanner;
  DeviceRequest read(RequestKind::kRead, scanner, nullptr);
  std::size_t blocks = 0;
  const plcsim::SimCounters before = sim.Counters();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    read.Reset();
    for (std::uint16_t a : words) read.AddRange(kMemR, {&port, &plc}, a, 1);
    for (std::uint16_t a : bits) read.AddRange(kMemM, {&port, &plc}, a, 1);
    read.Plan();
    read.ClearResults();
    read.Run();
    blocks = read.PlannedBlocks().size();
    for (const BlockResult& r : *read.Results(plc)) {
      if (r.status != BlockStatus::kData) state.SkipWithError("a block failed");
    }
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const plcsim::SimCounters after = sim.Counters();
  const double batches = static_cast<double>(state.iterations());
  const double frames = static_cast<double>((after.frames_received - before.frames_received) +
                                            (after.frames_sent - before.frames_sent)) /
                        batches;
  const double bytes = static_cast<double>((after.bytes_received - before.bytes_received) +
                                           (after.bytes_written - before.bytes_written)) /
                       batches;
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["frames"] = frames;
  state.counters["wire_bytes"] = bytes;
  // The pseudo-terminal carries requests at once; only the replies are paced.
  const double reply_bytes =
      static_cast<double>(after.bytes_written - before.bytes_written) / batches;
  const double line_ms = 1000.0 * bytes * kBitsPerByte / baud;
  const double reply_line_ms = 1000.0 * reply_bytes * kBitsPerByte / baud;
  state.counters["line_ms"] = line_ms;
  state.counters["elapsed_over_line"] = elapsed_ms / batches / line_ms;
  state.counters["elapsed_over_reply_line"] = elapsed_ms / batches / reply_line_ms;
  state.SetLabel(dialect == SnpDialect::kSnp ? "SNP" : "SNP-X");
}

BENCHMARK(PollingEngineRead)
    ->ArgsProduct({{0, 1}, {19200}})
    ->ArgNames({"snpx", "baud"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace t35

BENCHMARK_MAIN();
