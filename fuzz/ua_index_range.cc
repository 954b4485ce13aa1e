// The IndexRange of a Read request. The first byte sets the length of a test array (0..31),
// the rest is the range's text.
// Properties: a range parses exactly when the text is "n" or "n:m" with decimal numbers of 32
// bits and n < m; a parsed range written back in its shortest form parses to the same range;
// applied to the array it keeps elements first..min(last, length - 1), or answers
// BadIndexRangeNoData when first lies past the end; a string's substring likewise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/opcua/index_range.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// An independent reading of one decimal number of 32 bits.
bool Number(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = v;
  return true;
}

bool Expected(std::string_view text, std::uint64_t* first, std::uint64_t* last) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (!Number(text, first)) return false;
    *last = *first;
    return true;
  }
  return Number(text.substr(0, colon), first) && Number(text.substr(colon + 1), last) &&
         *first < *last;
}

}  // namespace
}  // namespace t35::ua

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace t35::ua;
  if (size == 0) return 0;
  const std::size_t length = data[0] % 32;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  IndexRange range;
  const StatusCode parsed = ParseIndexRange(text, &range);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const bool valid = Expected(text, &first, &last);
  Check((parsed == kGood) == valid);
  if (!valid) {
    Check(parsed == kBadIndexRangeInvalid);
    return 0;
  }
  Check(range.first == first && range.last == last);
  std::string again = std::to_string(range.first);
  if (range.last != range.first) again += ":" + std::to_string(range.last);
  IndexRange reparsed;
  Check(ParseIndexRange(again, &reparsed) == kGood);
  Check(reparsed.first == range.first && reparsed.last == range.last);

  Variant array;
  array.type = BuiltinType::kUInt32;
  array.is_array = true;
  for (std::size_t i = 0; i < length; ++i) array.elements.emplace_back(std::uint64_t{i});
  const StatusCode applied = ApplyIndexRange(range, &array);
  if (range.first >= length) {
    Check(applied == kBadIndexRangeNoData);
  } else {
    Check(applied == kGood);
    const std::uint64_t end = std::min<std::uint64_t>(range.last, length - 1);
    Check(array.elements.size() == end - range.first + 1);
    Check(std::get<std::uint64_t>(array.elements.front()) == range.first);
    Check(std::get<std::uint64_t>(array.elements.back()) == end);
  }
  Variant text_value;
  text_value.type = BuiltinType::kString;
  text_value.elements.emplace_back(std::string(length, 'x'));
  const StatusCode sliced = ApplyIndexRange(range, &text_value);
  Check(sliced == (range.first >= length ? kBadIndexRangeNoData : kGood));
  return 0;
}
