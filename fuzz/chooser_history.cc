// Stored "RecentFileNames" and "FileName" values as the chooser reads them, then a choice added
// to the parsed history: the text written must read back with the new path as its last entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chooser/chooser_logic.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace t35::chooser;
  constexpr std::size_t kHeader = 3;
  if (size < kHeader) return 0;
  // Byte 0: the stored value's type; bytes 1-2: its length; the chosen name follows it.
  const auto type = static_cast<t35::RegType>(data[0] % 12);
  const std::size_t split =
      std::min<std::size_t>(data[1] | static_cast<std::size_t>(data[2]) << 8, size - kHeader);
  const std::uint8_t* body = data + kHeader;
  t35::RegValue stored{type, {body, body + split}};
  t35::RegValue chosen{t35::RegType::kSz, {body + split, data + size}};

  const auto history_text = DecodeStoredText(stored);
  if (history_text) Check(ReadsBack(*history_text));
  const auto entries = ParseHistory(history_text.value_or(std::u16string()));
  const auto name = DecodeStoredText(chosen);
  if (!name) return 0;

  const auto updated = UpdatedHistory(entries, *name);
  if (!updated) return 0;
  Check(ReadsBack(*updated));
  const auto reread = ParseHistory(*updated);
  Check(!reread.empty() && reread.back() == *name);
  Check(reread.size() <= std::max(entries.size(), kHistoryLimit));
  // Only oldest entries go: what is kept is the tail of the old history.
  Check(std::equal(reread.begin(), reread.end() - 1, entries.end() - (reread.size() - 1)));
  return 0;
}
