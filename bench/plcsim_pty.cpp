// One SNP-X read round trip through the simulator on a pseudo-terminal, unpaced and paced:
// paced, the reply should take about its bytes times the byte time of the line (10 bits at
// 19200 baud: 0.52 ms per byte), which shows the pacing is faithful.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "tools/plcsim/plc_simulator.h"

namespace {

using t35::Bytes;

void BM_PtyRead(benchmark::State& state) {
  t35::plcsim::SimulatorOptions o;
  o.plcs = {{"X1", t35::SnpDialect::kSnpX}};
  o.pace = state.range(0) != 0;
  o.baud = 19200;
  t35::plcsim::PlcSimulator sim(o);
  if (sim.Start() != t35::S_OK) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int fd = open(sim.slave_path().c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  const Bytes attach = t35::BuildXAttach();
  benchmark::DoNotOptimize(write(fd, attach.data(), attach.size()));
  const auto registers = static_cast<std::uint16_t>(state.range(1));
  Bytes request = t35::BuildXRequest(t35::MakeSnpId("X1"), t35::kXCodeRead, 0x08, 0, registers);
  t35::SealFrame(request);
  const std::size_t reply = t35::kXResponseOverhead + 2u * registers;
  std::uint8_t buf[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, request.data(), request.size()));
    for (std::size_t got = 0; got < reply;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) {
        state.SkipWithError("no reply");
        break;
      }
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply));
  close(fd);
}
BENCHMARK(BM_PtyRead)
    ->ArgNames({"paced", "registers"})
    ->Args({0, 1})
    ->Args({0, 64})
    ->Args({1, 1})
    ->Args({1, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
