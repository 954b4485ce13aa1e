/*
 * Pins the numeric values of some result codes, their hex and symbolic text, and the split into
 * success and failure.
 */
#include "platform/hresult.h"

#include <gtest/gtest.h>

namespace t35 {
namespace {

TEST(HResultTest, CodesKeepTheirNumericValuesAndNames) {
  EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_OVERFLOW), 0x8002000Au);
  EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_TYPEMISMATCH), 0x80020005u);
  EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_BADVARTYPE), 0x80020008u);
  EXPECT_EQ(FormatHResult(E_FAIL), "0x80004005");
  EXPECT_EQ(HResultName(DISP_E_BADINDEX), "DISP_E_BADINDEX");
  // A code without a known name comes back as its hex text.
  EXPECT_EQ(HResultName(MakeHResult(0x80001234u)), "0x80001234");
  EXPECT_TRUE(Succeeded(S_FALSE));
  EXPECT_TRUE(Failed(E_INVALIDARG));
}

}  // namespace
}  // namespace t35
