#include "frontend/opcua/ua_services.h"

#include <gtest/gtest.h>

namespace t35::ua {
namespace {

TEST(UaServices, Placeholder) { EXPECT_EQ(ReadRequest::kEncodingId, 631u); }

}  // namespace
}  // namespace t35::ua
