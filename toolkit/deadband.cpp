#include "toolkit/deadband.h"

#include <cmath>
#include <vector>

#include "platform/change_type.h"

namespace t35 {

namespace {

// The value's numbers as reals (a scalar gives one); false when it has none.
bool AsReals(const Variant& value, std::vector<double>* out) {
  Variant reals;
  if (Failed(ChangeType(&value, VT_ARRAY | VT_R8, &reals))) return false;
  out->clear();
  for (const Variant& element : reals.array().elements) out->push_back(element.r8());
  return true;
}

}  // namespace

bool BeyondBand(const Variant& before, const Variant& now, double band) {
  // Two real scalars are the common case on every scan: measure them without conversion.
  if (!before.is_array() && !now.is_array() && before.vt() == VT_R8 && now.vt() == VT_R8) {
    return std::fabs(before.r8() - now.r8()) > band;
  }
  std::vector<double> a;
  std::vector<double> b;
  if (!AsReals(before, &a) || !AsReals(now, &b) || a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::fabs(a[i] - b[i]) > band) return true;
  }
  return false;
}

}  // namespace t35
