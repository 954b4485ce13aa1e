// Conversion: the scaling of one Conversions row between the raw value a PLC holds and the
// engineering value clients see, with optional clamping on reads. The Data Access component owns
// one per row ID; tags that use it hold references.
// Threads: any thread. One lock per object guards its fields, because a reload updates an object
// in place while tags keep converting with it; each conversion works on one consistent snapshot.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/hresult.h"
#include "toolkit/item_sources.h"

namespace t35 {

enum class ConversionKind : std::int32_t { kNone = 0, kLinear = 1, kSquareRoot = 2 };
enum class ClampMode : std::int32_t { kNone = 0, kEngineeringRange = 1, kClampRange = 2 };

class Conversion final : public ValueConversion {
 public:
  // A new object: kind 0, raw 0..10000, engineering 0..1, clamp mode 1, clamp range 0..1.
  Conversion() = default;

  // Store the number as given, always S_OK. Kinds and modes other than the named ones convert
  // as kind 0 and clamp as mode 0.
  HResult SetKind(std::int32_t kind);
  HResult SetClampMode(std::int32_t mode);
  // S_OK after storing the pair; E_INVALIDARG, pair unchanged, when high equals low (either may
  // be the larger: an inverted scale).
  HResult SetEngineeringRange(double low, double high);
  HResult SetRawRange(double low, double high);
  // S_OK after storing the pair; E_INVALIDARG, pair unchanged, unless high is above low.
  HResult SetClampRange(double low, double high);

  std::int32_t kind() const;
  std::int32_t clamp_mode() const;
  double raw_low() const;
  double raw_high() const;
  double clamp_low() const;
  double clamp_high() const;

  // ValueConversion. Both give VT_R8 (arrays: a one-dimensional VT_R8 array with the input's
  // lower bound and count, element by element). `out` may be `raw`/`engineering`.
  //   S_OK              converted
  //   E_INVALIDARG      `out` null
  //   change's failure  a value (or the first element) that does not change to a double;
  //                     an array of other than one dimension: DISP_E_BADVARTYPE
  // Reads count a boolean true as 1 and clamp; writes take true as -1 and never clamp.
  HResult ToEngineering(const Variant& raw, Variant* out) const override;
  HResult ToRaw(const Variant& engineering, Variant* out) const override;
  double eu_low() const override;
  double eu_high() const override;

 private:
  struct Fields {
    std::int32_t kind = 0;
    double raw_low = 0.0;
    double raw_high = 10000.0;
    double eu_low = 0.0;
    double eu_high = 1.0;
    std::int32_t clamp_mode = 1;
    double clamp_low = 0.0;
    double clamp_high = 1.0;
  };

  Fields Snapshot() const;

  mutable std::mutex mu_;
  Fields fields_;  // guarded by mu_
};

}  // namespace t35
