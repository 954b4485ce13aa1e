/*
 * Does the conversion whatever the read returned, so the caller's seconds are written even on
 * failure.
 */
#include "server/app/server_identity.h"

#include "server/engine/engine_settings.h"

namespace t35 {

HResult ReadMinimumRtuFrameTimeout(const RegistryStore& store, float* seconds, bool* from_store,
                                   RegError* error) {
  std::uint32_t ms = 0;
  const HResult hr = ReadDWORDSetting(store, kMinimumRtuFrameTimeoutName, &ms, error);
  *seconds = FrameTimeoutSeconds(ms);
  // Success codes other than S_OK mean nothing usable was stored.
  if (from_store) *from_store = hr == S_OK;
  return Failed(hr) ? hr : S_OK;
}

}  // namespace t35
