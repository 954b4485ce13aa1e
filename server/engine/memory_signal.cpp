/*
 * Keeps one value with its quality and timestamp, and copies it in and out whole under the
 * signal's lock. Both directions check the property first, so a refused call never touches the
 * stored value.
 */
#include "server/engine/memory_signal.h"

#include "toolkit/tag.h"

namespace t35 {

MemorySignal::MemorySignal(FileTime created) { stored_.timestamp = created; }

HResult MemorySignal::Read(std::uint32_t property, FileTime /*now*/, DataValue* out) {
  if (property != kPropertyDeviceValue) return OPC_E_PROPERTY_NOT_SERVED;
  if (out == nullptr) return E_INVALIDARG;
  const std::scoped_lock lock(mu_);
  *out = stored_;
  return S_OK;
}

HResult MemorySignal::Write(std::uint32_t property, const DataValue& in) {
  if (property != kPropertyDeviceValue) return OPC_E_PROPERTY_NOT_SERVED;
  const std::scoped_lock lock(mu_);
  stored_ = in;
  return S_OK;
}

}  // namespace t35
