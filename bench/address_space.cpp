// The address space at the size of a large plant: 100,000 data-item leaves under 10 ports x 10
// devices x 10 folders. Figures: nodes attached per second (also with all items in one folder),
// item IDs resolved per second, and the resident memory per node (VmRSS before and after one
// tree is built).
#include "toolkit/address_space.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace t35 {
namespace {

constexpr int kPorts = 10;
constexpr int kDevicesPerPort = 10;
constexpr int kFoldersPerDevice = 10;
constexpr int kItemsPerFolder = 100;
constexpr int kItemsInFlatFolder = 100000;
constexpr std::size_t kNodes =
    std::size_t{kPorts} *
    (1 + kDevicesPerPort * (1 + kFoldersPerDevice * (1 + std::size_t{kItemsPerFolder})));

std::u16string Name(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05d", prefix, n);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::shared_ptr<Node> MakeNode(NodeKind kind, std::u16string name) {
  auto node = std::make_shared<Node>(kind);
  node->set_name(std::move(name));
  return node;
}

// Builds the plant's tree; fills `item_ids` with every leaf's item ID when given.
void BuildPlant(AddressSpace& space, std::vector<std::u16string>* item_ids) {
  int item = 0;
  for (int p = 0; p < kPorts; ++p) {
    auto port = MakeNode(NodeKind::kBranch, Name("Line", p));
    space.AddChildBranch(*space.root(), port);
    for (int d = 0; d < kDevicesPerPort; ++d) {
      auto device = MakeNode(NodeKind::kBranch, Name("PLC", d));
      space.AddChildBranch(*port, device);
      for (int f = 0; f < kFoldersPerDevice; ++f) {
        auto folder = MakeNode(NodeKind::kBranch, Name("Folder", f));
        space.AddChildBranch(*device, folder);
        for (int i = 0; i < kItemsPerFolder; ++i, ++item) {
          auto leaf = MakeNode(NodeKind::kLeaf, Name("Item", item));
          if (item_ids != nullptr) {
            item_ids->push_back(port->name() + u'.' + device->name() + u'.' + folder->name() +
                                u'.' + leaf->name());
          }
          space.AddChildLeaf(*folder, std::move(leaf));
        }
      }
    }
  }
}

void BM_BuildPlant(benchmark::State& state) {
  for (auto _ : state) {
    AddressSpace space;
    BuildPlant(space, nullptr);
    benchmark::DoNotOptimize(space.root());
    state.PauseTiming();  // tearing the tree down is not building it
    space.RemoveAllChildren();
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(kNodes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildPlant)->Unit(benchmark::kMillisecond);

// The same number of items in one folder, as a device with all its items at its top level.
void BM_BuildFlatFolder(benchmark::State& state) {
  for (auto _ : state) {
    AddressSpace space;
    auto folder = MakeNode(NodeKind::kBranch, u"Flat");
    space.AddChildBranch(*space.root(), folder);
    for (int i = 0; i < kItemsInFlatFolder; ++i) {
      space.AddChildLeaf(*folder, MakeNode(NodeKind::kLeaf, Name("Item", i)));
    }
    benchmark::DoNotOptimize(space.root());
    state.PauseTiming();
    space.RemoveAllChildren();
    state.ResumeTiming();
  }
  state.counters["flat_nodes_per_s"] = benchmark::Counter(
      static_cast<double>(kItemsInFlatFolder + 1) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildFlatFolder)->Unit(benchmark::kMillisecond);

void BM_ResolveItems(benchmark::State& state) {
  AddressSpace space;
  std::vector<std::u16string> ids;
  BuildPlant(space, &ids);
  ItemPath path;
  std::size_t next = 0;
  for (auto _ : state) {
    if (space.Resolve(ids[next], &path) != S_OK) state.SkipWithError("an item did not resolve");
    next = (next + 7919) % ids.size();  // a prime stride visits every item, in no tree order
  }
  state.counters["resolves_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveItems);

}  // namespace
}  // namespace t35

int main(int argc, char** argv) {
  // Measured first, in a fresh heap, so that freed memory of the runs below cannot hide it.
  const std::size_t rss_before = t35::bench::ResidentBytes();
  double bytes_per_node = 0;
  {
    t35::AddressSpace space;
    t35::BuildPlant(space, nullptr);
    const std::size_t rss_after = t35::bench::ResidentBytes();
    bytes_per_node = (static_cast<double>(rss_after) - static_cast<double>(rss_before)) /
                     static_cast<double>(t35::kNodes);
  }

  t35::bench::SummaryReporter reporter;
  if (!t35::bench::RunBenchmarks(&argc, argv, &reporter)) return 1;

  std::printf("address space build: %.0f nodes/s (%zu nodes)\n", reporter.figure("nodes_per_s"),
              t35::kNodes);
  std::printf("address space build, %d items in one folder: %.0f nodes/s\n",
              t35::kItemsInFlatFolder, reporter.figure("flat_nodes_per_s"));
  std::printf("address space resolve: %.0f resolves/s\n", reporter.figure("resolves_per_s"));
  std::printf("address space memory: %.0f bytes/node (VmRSS)\n", bytes_per_node);
  return 0;
}
