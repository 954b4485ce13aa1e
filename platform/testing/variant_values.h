// Values built for tests of the value layer: a one-dimensional array in one expression.
// Tests only; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace t35::test_support {

// A one-dimensional array of `element_type` holding `elements`, its first index `lower_bound`.
inline Variant Arr(VarType element_type, std::vector<Variant> elements,
                   std::int32_t lower_bound = 0) {
  SafeArray a;
  a.element_type = element_type;
  a.lower_bound = lower_bound;
  a.elements = std::move(elements);
  return Variant::Array(std::move(a));
}

}  // namespace t35::test_support
