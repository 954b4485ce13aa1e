/*
 * Pins the quality and HResult mappings to literal expected codes. The quality rows are written
 * out separately from the implementation's table, so a changed row there fails here. The loops use
 * EXPECT, which lets the remaining rows run after a failure, and the streamed value tells which
 * row failed.
 */
#include "frontend/opcua/status_mapping.h"

#include <gtest/gtest.h>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

TEST(QualityToStatus, StandardTable) {
  const struct {
    std::uint16_t quality;
    StatusCode status;
  } rows[] = {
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
      // Sub-statuses without a row fall back to their two top bits.
      {0xC4, kGood},
      {0x48, kUncertain},
      {0x3C, kBad},
      {0x80, kBad},
      // The vendor byte is not part of the quality.
      {0x12C0, kGood},
      {0xFF18, kBadNoCommunication},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(QualityToStatus(row.quality), row.status) << std::hex << row.quality;
  }
}

TEST(QualityToStatus, LimitBitsBecomeDataValueLimits) {
  // Spelled out again because the implementation's constant sits in an unnamed namespace and
  // cannot be reached from here.
  constexpr StatusCode kDataValueInfo = 0x0400;
  EXPECT_EQ(QualityToStatus(0xC1), kGood | kDataValueInfo | 0x0100);  // low
  // 0x56 is sub-status 0x54 with limit value 2, and 2 shifted left by 8 is 0x0200.
  EXPECT_EQ(QualityToStatus(0x56), kUncertainEngineeringUnitsExceeded | kDataValueInfo | 0x0200);
  EXPECT_EQ(QualityToStatus(0x1B), kBadNoCommunication | kDataValueInfo | 0x0300);  // constant
  // Both limit bits and the info type are set here, and the severity must still read as Good.
  EXPECT_TRUE(IsGood(QualityToStatus(0xC3)));
}

TEST(WriteResultToStatus, EngineResults) {
  const struct {
    HResult hr;
    StatusCode status;
    // What IsUnmappedResult must return; true exactly in the rows that expect kBadInternalError.
    bool logged;
  } rows[] = {
      {S_OK, kGood, false},
      {S_FALSE, kGood, false},
      {OPC_E_BADRIGHTS, kBadNotWritable, false},
      {DISP_E_OVERFLOW, kBadOutOfRange, false},
      {OPC_E_RANGE, kBadOutOfRange, false},
      {DISP_E_TYPEMISMATCH, kBadTypeMismatch, false},
      {OPC_E_BADTYPE, kBadTypeMismatch, false},
      {OPC_E_UNKNOWNITEMID, kBadNodeIdUnknown, false},
      {E_FAIL, kBadInternalError, true},
      {E_ABORT, kBadInternalError, true},
      {MakeHResult(0x80070015u), kBadInternalError, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(WriteResultToStatus(row.hr), row.status) << HResultName(row.hr);
    EXPECT_EQ(IsUnmappedResult(row.hr), row.logged) << HResultName(row.hr);
  }
}

// E_ABORT is the case that differs from the write table above, and E_OUTOFMEMORY covers the
// fall-through at the end of the chain.
TEST(ReadResultToStatus, EngineResults) {
  EXPECT_EQ(ReadResultToStatus(S_OK), kGood);
  EXPECT_EQ(ReadResultToStatus(OPC_E_INVALIDITEMID), kBadNodeIdUnknown);
  EXPECT_EQ(ReadResultToStatus(E_ABORT), kBadShutdown);
  EXPECT_EQ(ReadResultToStatus(OPC_E_BADTYPE), kBadTypeMismatch);
  EXPECT_EQ(ReadResultToStatus(E_OUTOFMEMORY), kBadInternalError);
}

}  // namespace
}  // namespace t35::ua
