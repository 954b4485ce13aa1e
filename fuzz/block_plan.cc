// Block planning over arbitrary address sets and limits: every requested address lands in
// exactly one block, blocks keep to the length limit and bridge no wider gap than allowed.
#include "server/snp/block_plan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

std::uint32_t Take32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v = (v << 8) | *data;
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t model = Take32(data, size);
  const std::uint32_t row_length = Take32(data, size);
  const std::uint32_t gap = Take32(data, size);
  const int memory_type = static_cast<int>(Take32(data, size) % 13);
  std::set<std::uint16_t> addresses;
  for (; size >= 2; data += 2, size -= 2) {
    addresses.insert(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
  }

  const t35::BlockLimits limits = t35::MakeBlockLimits(row_length, gap, model, memory_type);
  Check(limits.largest_length >= 1);
  if (memory_type < 12) Check(limits.largest_length <= 1024);
  const std::vector<t35::BlockRange> blocks = t35::PlanBlocks(addresses, limits);

  std::uint32_t previous_end = 0;
  std::size_t covered = 0;
  for (const t35::BlockRange& b : blocks) {
    Check(b.count >= 1 && b.count <= limits.largest_length);
    Check(b.first >= previous_end);
    const std::uint32_t end = std::uint32_t{b.first} + b.count;
    Check(end <= 0x10000);
    // A block starts and ends on a requested address and bridges gaps of at most `gap`.
    Check(addresses.contains(b.first));
    Check(addresses.contains(static_cast<std::uint16_t>(end - 1)));
    std::uint32_t last = b.first;
    for (auto it = addresses.lower_bound(b.first); it != addresses.end() && *it < end; ++it) {
      Check(*it - last <= std::uint64_t{limits.largest_gap} + 1);
      last = *it;
      ++covered;
    }
    previous_end = end;
  }
  Check(covered == addresses.size());
  return 0;
}
