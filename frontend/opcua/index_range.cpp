/*
 * Turns the text of an index range into inclusive bounds and cuts a Variant down to them in place.
 * The two steps share only the IndexRange: parsing ensures that first is not above last, and the
 * cutting relies on this for its erase and length arithmetic.
 */
#include "frontend/opcua/index_range.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

constexpr char kRangeSeparator = ':';

bool ParseIndex(std::string_view text, std::uint32_t* out) {
  if (text.empty()) return false;
  // Digits only, so a further colon fails as well: "1:2:3" splits at its first colon and leaves
  // "2:3" as the upper bound.
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

StatusCode ParseIndexRange(std::string_view text, IndexRange* out) {
  const std::size_t colon = text.find(kRangeSeparator);
  if (colon == std::string_view::npos) {
    if (!ParseIndex(text, &out->first)) return kBadIndexRangeInvalid;
    out->last = out->first;
    return kGood;
  }
  if (!ParseIndex(text.substr(0, colon), &out->first) ||
      !ParseIndex(text.substr(colon + 1), &out->last) || out->first >= out->last) {
    return kBadIndexRangeInvalid;
  }
  return kGood;
}

StatusCode ApplyIndexRange(const IndexRange& range, Variant* value) {
  if (value->is_array) {
    auto& e = value->elements;
    if (range.first >= e.size()) return kBadIndexRangeNoData;
    const std::size_t last = std::min<std::size_t>(range.last, e.size() - 1);
    // The tail goes first, while offsets from the front still hold. With 5 elements and 1:9, last
    // is cut to 4 and elements 1 to 4 stay.
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(last) + 1, e.end());
    e.erase(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(range.first));
    return kGood;
  }
  if ((value->type == BuiltinType::kString || value->type == BuiltinType::kByteString) &&
      value->elements.size() == 1 && std::holds_alternative<std::string>(value->elements[0])) {
    std::string& s = std::get<std::string>(value->elements[0]);
    if (range.first >= s.size()) return kBadIndexRangeNoData;
    // substr cuts a count past the end: 2:9 on "abcd" asks for 8 bytes and gives "cd".
    s = s.substr(range.first, static_cast<std::size_t>(range.last) - range.first + 1);
    return kGood;
  }
  return kBadIndexRangeNoData;
}

}  // namespace t35::ua
