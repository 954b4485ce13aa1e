// A GoogleTest fixture with a registry store file of its own in a temporary directory. Tests only.
#pragma once

#include <gtest/gtest.h>

#include "platform/registry_store.h"
#include "platform/testing/test_support.h"

namespace t35::test_support {

class TempRegistryTest : public ::testing::Test {
 protected:
  RegistryStore Store() const { return RegistryStore(dir_ / "registry.reg"); }
  TempDir dir_;
};

}  // namespace t35::test_support
