// What travels with every item value across the engine: the value, its 16-bit OPC quality and
// its timestamp, together. Plain data; copies may be read from any thread.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/variant.h"

namespace t35 {

// OPC DA quality words used by the engine and its drivers.
inline constexpr std::uint16_t kQualityBad = 0x00;
inline constexpr std::uint16_t kQualityConfigError = 0x04;
inline constexpr std::uint16_t kQualityCommFailure = 0x18;
// Bad, out of service: what a client reads from the cache of an inactive group or item.
inline constexpr std::uint16_t kQualityOutOfService = 0x1C;
inline constexpr std::uint16_t kQualityGood = 0xC0;

// Good when the two top bits of the low byte are both set.
constexpr bool IsGoodQuality(std::uint16_t quality) { return (quality & 0xC0) == 0xC0; }
// Bad when the two top bits of the low byte are both clear; uncertain lies between.
constexpr bool IsBadQuality(std::uint16_t quality) { return (quality & 0xC0) == 0; }

struct DataValue {
  Variant value;
  std::uint16_t quality = kQualityBad;
  FileTime timestamp = 0;  // 0: not set
};

}  // namespace t35
