// The server's own setting "MinimumRTUFrameTimeout", beside the product's names and keys
// (server/identity). Constants and stateless functions: any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "server/identity/product_identity.h"

namespace t35 {

inline constexpr std::u16string_view kMinimumRtuFrameTimeoutName = u"MinimumRTUFrameTimeout";

// Milliseconds as an unsigned number times 0.001, kept in single precision: 1500 gives 1.5 s,
// 4294967295 about 4294967.3 s.
constexpr float FrameTimeoutSeconds(std::uint32_t ms) {
  return static_cast<float>(static_cast<double>(ms) * 0.001);
}

// Reads "MinimumRTUFrameTimeout" from the settings key and converts it: 0 s when the value is
// absent or not a 4-byte REG_DWORD (`from_store` false). Returns S_OK, or E_FAIL with `error`
// filled when the store file cannot be read (`seconds` is 0 then).
HResult ReadMinimumRtuFrameTimeout(const RegistryStore& store, float* seconds,
                                   bool* from_store = nullptr, RegError* error = nullptr);

}  // namespace t35
