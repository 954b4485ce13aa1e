#include "toolkit/components.h"

namespace t35 {

namespace {
// The only load mode the engine knows: a load of the whole file.
constexpr std::uint32_t kFullLoadMode = 0;
}  // namespace

HResult AddressSpaceComponent::LoadConfiguration(const std::string& /*path*/, std::uint32_t mode,
                                                 bool /*incremental*/) {
  return mode == kFullLoadMode ? S_OK : E_NOTIMPL;
}

HResult DaComponent::Initialize(AddressSpace& space) {
  address_space_ = CreateAddressSpaceComponent(space);
  if (address_space_ == nullptr) return E_OUTOFMEMORY;
  return address_space_->Initialize();
}

HResult DaComponent::LoadEngineConfiguration(const std::string& /*path*/, bool /*incremental*/) {
  return S_OK;
}

}  // namespace t35
