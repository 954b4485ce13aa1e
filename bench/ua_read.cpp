// The OPC UA Read service over the engine: CPU per value of a Read of 1,000 engine items served
// from their cache (MaxAge within the age of the values), decoding, session check, resolution,
// cache read and encoding included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "frontend/opcua/server_services.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

// Sets the address space size, the server's node limit, the expected result count and the divisor
// of the reported figure, so they change together.
constexpr int kItems = 1000;

// Does the costly setup once: fills the address space and the device, opens a session, then
// encodes one Read that the benchmark sends again and again.
struct ReadRig {
  ReadRig() {
    auto area = std::make_shared<Node>(NodeKind::kBranch);
    area->set_name(u"Area");
    rig.space.AddChildBranch(*rig.space.root(), area);
    for (int i = 0; i < kItems; ++i) {
      const std::u16string name = u"Item" + Utf16Number(i);
      // Even items are VT_I2 and odd ones VT_R8, and the device values below follow the same
      // split: item 4 holds the integer 4, item 3 holds 1.5.
      auto leaf = std::make_shared<testing::ItemLeaf>(
          testing::Definition(i % 2 == 0 ? VT_I2 : VT_R8, testing::kReadWrite));
      leaf->set_name(name);
      rig.space.AddChildLeaf(*area, leaf);
      rig.device.Set(u"Area." + name,
                     t35::DataValue{i % 2 == 0 ? t35::Variant::I2(static_cast<std::int16_t>(i))
                                               : t35::Variant::R8(i * 0.5),
                                    kQualityGood, rig.clock.Now()});
      ReadValueId v;
      v.node_id = NodeId::String(1, "Area.Item" + std::to_string(i));
      request.nodes_to_read.push_back(v);
    }
    ServerConfig config;
    config.limits.max_nodes_per_read = kItems;
    services = std::make_unique<ServerServices>(config, *rig.server, rig.clock);
    channel.channel_id = 1;
    CreateSessionRequest create;
    CreateSessionResponse created;
    Exchange(EncodeMessage(create), &created);
    // The token from the create response must go into the activation and the Read alike, so the
    // exchanges run in this order.
    ActivateSessionRequest activate;
    activate.request_header.authentication_token = created.authentication_token;
    ActivateSessionResponse activated;
    Exchange(EncodeMessage(activate), &activated);
    request.request_header.authentication_token = created.authentication_token;
    request.max_age = 1e9;
    // Encoded last, once the token and max age are set; later changes to the request do not reach
    // these bytes.
    body = EncodeMessage(request);
  }
  static std::u16string Utf16Number(int i) {
    const std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
  }
  // Synchronous exchange: waits for the answer (the first read goes to the worker).
  template <typename Response>
  bool Exchange(const std::vector<std::uint8_t>& in, Response* out) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::uint8_t> reply;
    bool done = false;
    // The callback may run inside this call or on another thread. The mutex is therefore not held
    // here, as an inline answer would deadlock on it. Notifying under the lock keeps the waiter
    // from returning and destroying the condition variable too early.
    services->HandleRequest(channel, in, [&](std::vector<std::uint8_t> r) {
      std::scoped_lock lock(mu);
      reply = std::move(r);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    BinaryReader r(reply);
    NodeId type;
    r.Read(type);
    if (type != NodeId::Numeric(0, Response::kEncodingId)) return false;
    Decode(r, *out);
    return r.ok();
  }

  testing::DaRig rig;
  std::unique_ptr<ServerServices> services;
  ChannelContext channel;
  ReadRequest request;
  std::vector<std::uint8_t> body;
};

void BM_ReadCached(benchmark::State& state) {
  ReadRig r;
  ReadResponse first;
  // Fills the cache before the timed loop, so the wait for the device is not measured.
  if (!r.Exchange(r.body, &first) || first.results.size() != kItems) {
    state.SkipWithError("the first read failed");
    return;
  }
  std::size_t bytes = 0;
  const double cpu_before = bench::CpuSeconds();
  for (auto _ : state) {
    // Does not wait, unlike Exchange: the byte count stays 0 unless an answer has arrived.
    r.services->HandleRequest(r.channel, r.body,
                              [&](std::vector<std::uint8_t> reply) { bytes = reply.size(); });
  }
  const double cpu = bench::CpuSeconds() - cpu_before;
  if (bytes == 0) state.SkipWithError("a cached read was not answered at once");
  // For example, 0.5 s over 1,000 iterations of 1,000 items gives 0.5 us per value.
  state.counters["cpu_us_per_value"] =
      cpu * 1e6 / (static_cast<double>(state.iterations()) * kItems);
}
BENCHMARK(BM_ReadCached)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace t35::ua

int main(int argc, char** argv) {
  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;
  std::printf("OPC UA Read of %d cached items: %.3f us CPU per value\n", t35::ua::kItems,
              reporter.figure("cpu_us_per_value"));
  return 0;
}
