// The IndexRange of a Read: one dimension only, "n" (one element) or "n:m" (elements n to m,
// n < m), decimal. Applied to an array it keeps the elements in range (m past the end is cut
// to the end); applied to a String or ByteString, the bytes in range.
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "frontend/opcua/ua_types.h"

namespace t35::ua {

struct IndexRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive; first for a single index
};

//   Good                   `out` holds the range
//   BadIndexRangeInvalid   empty, not decimal, n >= m, a number past 32 bits, more dimensions
StatusCode ParseIndexRange(std::string_view text, IndexRange* out);
//   Good                   `value` holds the part in range
//   BadIndexRangeNoData    the range starts past the end, or the value is neither an array
//                          nor a String or ByteString scalar
StatusCode ApplyIndexRange(const IndexRange& range, Variant* value);

}  // namespace t35::ua
