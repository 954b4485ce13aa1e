/*
 * Scales values between raw and engineering units. Both conversions take the same path: copy the
 * fields under the lock, then let Apply change the input to a double and run it through
 * Engineering or Raw, once for a scalar or once per array element. The arithmetic works on the
 * copy, so a setter called meanwhile affects the next conversion and not the one in progress. The
 * setters refuse ranges that the arithmetic could not use.
 */
#include "server/engine/conversion.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/change_type.h"

namespace t35 {

namespace {

// A template because Conversion::Fields is private and cannot be named here. The value becomes a
// fraction t of the raw span, which is then laid over the engineering span. Square root with raw
// 0..100 and engineering 0..10: 25 gives t = 0.25, root 0.5, result 5.
template <typename Fields>
double Engineering(const Fields& f, double x) {
  double y = x;
  const double t = (x - f.raw_low) / (f.raw_high - f.raw_low);
  switch (static_cast<ConversionKind>(f.kind)) {
    case ConversionKind::kLinear:
      y = (f.eu_high - f.eu_low) * t + f.eu_low;
      break;
    case ConversionKind::kSquareRoot:
      y = (f.eu_high - f.eu_low) * std::sqrt(t) + f.eu_low;
      break;
    case ConversionKind::kNone:
      break;
  }
  // Clamping also applies when no scaling took place: with the default fields a raw 7 passes kind
  // 0 unchanged and is then cut to 1.
  switch (static_cast<ClampMode>(f.clamp_mode)) {
    case ClampMode::kEngineeringRange:
      // std::clamp needs its bounds in ascending order, and an inverted scale such as 100..0
      // stores them the other way round.
      y = std::clamp(y, std::min(f.eu_low, f.eu_high), std::max(f.eu_low, f.eu_high));
      break;
    case ClampMode::kClampRange:
      if (y < f.clamp_low) {
        y = f.clamp_low;
      } else if (y > f.clamp_high) {
        y = f.clamp_high;
      }
      break;
    case ClampMode::kNone:
      break;
  }
  return y;
}

// The inverse of Engineering without its clamping. Squaring t undoes the root: with raw 0..100 and
// engineering 0..10, 5 gives t = 0.5 and raw 25.
template <typename Fields>
double Raw(const Fields& f, double y) {
  const double t = (y - f.eu_low) / (f.eu_high - f.eu_low);
  switch (static_cast<ConversionKind>(f.kind)) {
    case ConversionKind::kLinear:
      return (f.raw_high - f.raw_low) * t + f.raw_low;
    case ConversionKind::kSquareRoot:
      return (f.raw_high - f.raw_low) * t * t + f.raw_low;
    case ConversionKind::kNone:
      break;
  }
  return y;
}

// Changes one scalar to a double and maps it; an array element by element into a VT_R8 array
// of the same lower bound and count. The first failure ends it; `out` is then untouched.
template <typename Map>
HResult Apply(const Variant& in, Variant* out, ChangeOptions options, const Map& map) {
  if (out == nullptr) return E_INVALIDARG;
  const auto scalar = [&](const Variant& v, double* result) {
    Variant d;
    const HResult hr = ChangeType(&v, VT_R8, &d, options);
    if (Failed(hr)) return hr;
    *result = map(d.r8());
    return S_OK;
  };
  if (!in.is_array()) {
    double y = 0.0;
    if (const HResult hr = scalar(in, &y); Failed(hr)) return hr;
    *out = Variant::R8(y);
    return S_OK;
  }
  const SafeArray& source = in.array();
  if (source.dimensions != 1) return DISP_E_BADVARTYPE;
  // Built apart and assigned last: `out` may be the very variant that `source` refers into, and a
  // failing element must leave it unchanged.
  SafeArray converted;
  converted.element_type = VT_R8;
  converted.lower_bound = source.lower_bound;
  converted.elements.reserve(source.elements.size());
  for (const Variant& element : source.elements) {
    double y = 0.0;
    if (const HResult hr = scalar(element, &y); Failed(hr)) return hr;
    converted.elements.push_back(Variant::R8(y));
  }
  *out = Variant::Array(std::move(converted));
  return S_OK;
}

}  // namespace

HResult Conversion::SetKind(std::int32_t kind) {
  const std::lock_guard lock(mu_);
  fields_.kind = kind;
  return S_OK;
}

HResult Conversion::SetClampMode(std::int32_t mode) {
  const std::lock_guard lock(mu_);
  fields_.clamp_mode = mode;
  return S_OK;
}

HResult Conversion::SetEngineeringRange(double low, double high) {
  // Equal ends would make the divisor in Raw zero.
  if (high == low) return E_INVALIDARG;
  const std::lock_guard lock(mu_);
  fields_.eu_low = low;
  fields_.eu_high = high;
  return S_OK;
}

HResult Conversion::SetRawRange(double low, double high) {
  // Equal ends would make the divisor in Engineering zero.
  if (high == low) return E_INVALIDARG;
  const std::lock_guard lock(mu_);
  fields_.raw_low = low;
  fields_.raw_high = high;
  return S_OK;
}

HResult Conversion::SetClampRange(double low, double high) {
  // Written as a negation so that a NaN bound is refused as well.
  if (!(high > low)) return E_INVALIDARG;
  const std::lock_guard lock(mu_);
  fields_.clamp_low = low;
  fields_.clamp_high = high;
  return S_OK;
}

// Each getter takes its own snapshot, so a low and a high read by two calls may straddle a setter;
// one snapshot keeps them paired.
Conversion::Fields Conversion::Snapshot() const {
  const std::lock_guard lock(mu_);
  return fields_;
}

std::int32_t Conversion::kind() const { return Snapshot().kind; }
std::int32_t Conversion::clamp_mode() const { return Snapshot().clamp_mode; }
double Conversion::raw_low() const { return Snapshot().raw_low; }
double Conversion::raw_high() const { return Snapshot().raw_high; }
double Conversion::clamp_low() const { return Snapshot().clamp_low; }
double Conversion::clamp_high() const { return Snapshot().clamp_high; }
double Conversion::eu_low() const { return Snapshot().eu_low; }
double Conversion::eu_high() const { return Snapshot().eu_high; }

HResult Conversion::ToEngineering(const Variant& raw, Variant* out) const {
  // One copy serves the whole array, so its elements share the same scale.
  const Fields f = Snapshot();
  return Apply(raw, out, ChangeOptions{.boolean_as_one = true},
               [&f](double x) { return Engineering(f, x); });
}

HResult Conversion::ToRaw(const Variant& engineering, Variant* out) const {
  const Fields f = Snapshot();
  return Apply(engineering, out, ChangeOptions{}, [&f](double y) { return Raw(f, y); });
}

}  // namespace t35
