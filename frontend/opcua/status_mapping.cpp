/*
 * Translates the engine's item qualities and HResults into OPC UA status codes. A quality is cut
 * down to its status bits, looked up in a table with a fallback on its two top bits, and then gets
 * its limit bits added. The two result mappings are chains of comparisons that end in
 * BadInternalError, and the check for unmapped results runs the write chain again, so it changes
 * along with that chain.
 */
#include "frontend/opcua/status_mapping.h"

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// The DA quality word: two quality bits, four sub-status bits, two limit bits.
constexpr std::uint16_t kQualityStatusMask = 0xFC;
constexpr std::uint16_t kQualityMasterMask = 0xC0;
constexpr std::uint16_t kQualityLimitMask = 0x03;
constexpr std::uint16_t kMasterGood = 0xC0;
constexpr std::uint16_t kMasterUncertain = 0x40;

// The UA status word: the info type DataValue (bit 10) carries the limit bits (bits 8, 9).
constexpr StatusCode kInfoTypeDataValue = 0x0400;
constexpr int kLimitBitsShift = 8;

struct QualityRow {
  std::uint16_t quality;
  StatusCode status;
};
constexpr QualityRow kQualityTable[] = {
    {0xC0, kGood},
    {0xD8, kGoodLocalOverride},
    {0x40, kUncertain},
    {0x44, kUncertainLastUsableValue},
    {0x50, kUncertainSensorNotAccurate},
    {0x54, kUncertainEngineeringUnitsExceeded},
    {0x58, kUncertainSubNormal},
    {0x00, kBad},
    {0x04, kBadConfigurationError},
    {0x08, kBadNotConnected},
    {0x0C, kBadDeviceFailure},
    {0x10, kBadSensorFailure},
    {0x14, kBadOutOfService},
    {0x18, kBadNoCommunication},
    {0x1C, kBadOutOfService},
    {0x20, kBadWaitingForInitialData},
};

}  // namespace

StatusCode QualityToStatus(std::uint16_t quality) {
  // The mask drops the vendor byte and the limit bits, so 0x12C0 and 0xC3 are both looked up as
  // 0xC0.
  const std::uint16_t sub = quality & kQualityStatusMask;
  StatusCode status = kBad;
  bool found = false;
  for (const QualityRow& row : kQualityTable) {
    if (row.quality == sub) {
      status = row.status;
      found = true;
      break;
    }
  }
  // 0x48 has no row; its top bits are 0x40, which gives Uncertain. 0x80 matches neither master
  // value and ends as Bad.
  if (!found) {
    const std::uint16_t master = quality & kQualityMasterMask;
    status = master == kMasterGood ? kGood : master == kMasterUncertain ? kUncertain : kBad;
  }
  const std::uint16_t limit = quality & kQualityLimitMask;
  // Without limit bits the info type stays unset too. 0xC1 has limit 1, which adds 0x0400 | 0x0100
  // to Good.
  if (limit != 0) {
    status |= kInfoTypeDataValue | (static_cast<StatusCode>(limit) << kLimitBitsShift);
  }
  return status;
}

StatusCode WriteResultToStatus(HResult hr) {
  if (Succeeded(hr)) return kGood;
  if (hr == OPC_E_BADRIGHTS) return kBadNotWritable;
  if (hr == DISP_E_OVERFLOW || hr == OPC_E_RANGE) return kBadOutOfRange;
  if (hr == DISP_E_TYPEMISMATCH || hr == OPC_E_BADTYPE) return kBadTypeMismatch;
  if (hr == OPC_E_UNKNOWNITEMID || hr == OPC_E_INVALIDITEMID) return kBadNodeIdUnknown;
  return kBadInternalError;
}

StatusCode ReadResultToStatus(HResult hr) {
  if (Succeeded(hr)) return kGood;
  if (hr == OPC_E_UNKNOWNITEMID || hr == OPC_E_INVALIDITEMID) return kBadNodeIdUnknown;
  if (hr == E_ABORT) return kBadShutdown;
  if (hr == DISP_E_TYPEMISMATCH || hr == OPC_E_BADTYPE) return kBadTypeMismatch;
  if (hr == OPC_E_BADRIGHTS) return kBadNotReadable;
  return kBadInternalError;
}

// Follows the write mapping only: E_ABORT counts as unmapped here, although ReadResultToStatus
// gives it BadShutdown.
bool IsUnmappedResult(HResult hr) { return WriteResultToStatus(hr) == kBadInternalError; }

}  // namespace t35::ua
