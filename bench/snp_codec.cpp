// Cost of the byte-level SNP work per exchange: the block check code over a full frame buffer,
// and receiving a long SNP reply and an X-Response one byte at a time through the fake line.
#include "server/snp/snp_codec.h"

#include <benchmark/benchmark.h>

#include "platform/fake_serial_line.h"

namespace {

// Builds the whole answer as one run of wire bytes: the acknowledgement, a Mailbox saying that
// text follows, then the Text Buffer. The Mailbox announces the length of that next frame, so it
// is given the 496 data bytes plus kTextOverhead, not the data alone.
t35::Bytes LongSnpReply() {
  const t35::Bytes data(496, 0x5A);
  t35::Bytes wire{t35::kAck};
  const t35::Bytes mailbox = t35::BuildReplyMailbox(
      0, t35::kMbxReplyTextFollows, t35::kMbxServiceDestination, 0, 0, {}, t35::kFrameText,
      static_cast<std::uint16_t>(data.size() + t35::kTextOverhead));
  const t35::Bytes text = t35::BuildTextBuffer(data);
  wire.insert(wire.end(), mailbox.begin(), mailbox.end());
  wire.insert(wire.end(), text.begin(), text.end());
  return wire;
}

t35::Bytes XReply(std::size_t data_bytes) {
  return t35::BuildXResponse(t35::kXReadReply, 0, 0, t35::Bytes(data_bytes, 0));
}

void BM_Bcc512(benchmark::State& state) {
  const t35::Bytes frame(t35::kFrameBufferSize, 0xA5);
  // Without DoNotOptimize the compiler could drop a call whose result is unused.
  for (auto _ : state) benchmark::DoNotOptimize(t35::Bcc(frame));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

void Receive(benchmark::State& state, const t35::Bytes& wire, bool snpx) {
  auto owned = std::make_unique<t35::FakeSerialLine>();
  // The unique_ptr is moved into the port below, so this raw pointer is the loop's way to reach
  // the line.
  t35::FakeSerialLine* line = owned.get();
  t35::SerialPort port(std::move(owned));
  port.Open("BENCH");
  t35::Bytes data;
  for (auto _ : state) {
    // Each reception needs the reply queued anew; the feeding is inside the timed loop and so
    // counts in the result.
    line->Feed(wire);
    const t35::SnpOutcome out = snpx ? t35::ReceiveXReply(port, "BENCH", wire.size(), &data)
                                     : t35::ReceiveSnpReply(port, "BENCH", &data);
    if (!out.ok()) state.SkipWithError("reception failed");
    line->ClearWritten();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.size()));
}

void BM_ReceiveLongSnpReply(benchmark::State& state) { Receive(state, LongSnpReply(), false); }
// Carries the same 496 data bytes as the long SNP reply, so the two receptions compare at equal
// payload.
void BM_ReceiveXReply(benchmark::State& state) { Receive(state, XReply(496), true); }

}  // namespace

BENCHMARK(BM_Bcc512);
BENCHMARK(BM_ReceiveLongSnpReply);
BENCHMARK(BM_ReceiveXReply);
BENCHMARK_MAIN();
