/*
 * Checks that a memory signal starts empty, returns a written value unchanged and refuses
 * properties other than the device value.
 */
#include "server/engine/memory_signal.h"

#include <gtest/gtest.h>

#include "toolkit/tag.h"

namespace t35 {
namespace {

TEST(MemorySignalTest, StartsEmptyAndBadAtItsCreationTime) {
  MemorySignal signal(777);
  DataValue out;
  // Set to good beforehand, so that the bad quality below can only come from Read.
  out.quality = kQualityGood;
  ASSERT_EQ(signal.Read(kPropertyDeviceValue, 999, &out), S_OK);
  EXPECT_TRUE(out.value.is_empty());
  EXPECT_EQ(out.quality, kQualityBad);
  EXPECT_EQ(out.timestamp, 777u);
}

TEST(MemorySignalTest, GivesBackExactlyWhatWasWritten) {
  MemorySignal signal(1);
  const DataValue in{Variant::I2(-5), 0x1C, 4242};
  ASSERT_EQ(signal.Write(kPropertyDeviceValue, in), S_OK);
  DataValue out;
  // The read time differs from the stored 4242, so a signal that stamped its reads would fail
  // here.
  ASSERT_EQ(signal.Read(kPropertyDeviceValue, 99999, &out), S_OK);
  EXPECT_EQ(out.value, in.value);
  EXPECT_EQ(out.quality, in.quality);
  EXPECT_EQ(out.timestamp, in.timestamp);
}

TEST(MemorySignalTest, ServesOnlyTheDeviceValue) {
  MemorySignal signal(1);
  for (std::uint32_t property : {kPropertyValue, kPropertyQuality, kPropertyTimestamp}) {
    DataValue out{Variant::I4(3), kQualityGood, 5};
    EXPECT_EQ(signal.Read(property, 0, &out), OPC_E_PROPERTY_NOT_SERVED);
    EXPECT_EQ(out.value, Variant::I4(3));  // untouched
    EXPECT_EQ(signal.Write(property, DataValue{Variant::I4(9), kQualityGood, 6}),
              OPC_E_PROPERTY_NOT_SERVED);
  }
  // After three refused writes the signal must still be as it was created.
  DataValue out;
  ASSERT_EQ(signal.Read(kPropertyDeviceValue, 0, &out), S_OK);
  EXPECT_TRUE(out.value.is_empty());
}

}  // namespace
}  // namespace t35
