// How fast the simulated PLCs answer: one read request in, its reply out, without the pty.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/plcsim/plc_line.h"

namespace {

using t35::Bytes;
using t35::plcsim::LineEvent;
using t35::plcsim::PlcLine;

void BM_SnpXRead(benchmark::State& state) {
  PlcLine line({{"X1", t35::SnpDialect::kSnpX}});
  std::vector<LineEvent> events;
  line.Feed(t35::BuildXAttach(), &events);
  const auto registers = static_cast<std::uint16_t>(state.range(0));
  Bytes request = t35::BuildXRequest(t35::MakeSnpId("X1"), t35::kXCodeRead, 0x08, 0, registers);
  t35::SealFrame(request);
  for (auto _ : state) {
    events.clear();
    line.Feed(request, &events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (request.size() + 15 + 2 * registers));
}
BENCHMARK(BM_SnpXRead)->Arg(1)->Arg(64)->Arg(240);

// SNP: the request Mailbox, then the master's ACK of each reply frame (a Text Buffer follows
// the reply Mailbox once the read is longer than 6 bytes).
void BM_SnpRead(benchmark::State& state) {
  PlcLine line({{"P1", t35::SnpDialect::kSnp}});
  std::vector<LineEvent> events;
  std::uint8_t seq = 0;
  auto mailbox = [&](const std::array<std::uint8_t, 4>& dest, const t35::MbxBody& body) {
    Bytes f = t35::BuildMailbox(t35::kMbxRequest, dest, body);
    f[t35::kMbxSequence] = seq++;
    t35::SealFrame(f);
    return f;
  };
  const Bytes ack(t35::kAckReply.begin(), t35::kAckReply.end());
  line.Feed(t35::BuildAttach(t35::MakeSnpId("P1")), &events);
  line.Feed(mailbox(t35::kMbxLinkDestination, t35::kLinkParameterBody), &events);
  line.Feed(ack, &events);
  line.Feed(mailbox(t35::kMbxServiceDestination, t35::kPrivilegeBody), &events);
  line.Feed(ack, &events);
  const auto registers = static_cast<std::uint8_t>(state.range(0));
  const t35::MbxBody read = t35::ServiceBody(t35::kServiceReadMemory, 0x08, 0, registers);
  for (auto _ : state) {
    events.clear();
    line.Feed(mailbox(t35::kMbxServiceDestination, read), &events);
    line.Feed(ack, &events);
    if (registers > 3) line.Feed(ack, &events);
    benchmark::DoNotOptimize(events.data());
  }
  if (line.counters().problems != 0) state.SkipWithError("the PLC saw protocol problems");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnpRead)->Arg(3)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
