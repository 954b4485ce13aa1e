// One data item against a device request: registering the addresses a read or write of the
// item needs, and taking its value from the block results or putting it into the write blocks.
// The tag's hooks are built on these. Same thread rules as DeviceRequest.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/variant.h"
#include "server/snp/device_request.h"
#include "server/snp/item_codec.h"
#include "toolkit/data_value.h"

namespace t35 {

struct SnpItem {
  SnpDeviceRef device;
  std::uint16_t address = 1;  // first reference address, base address already added
  ItemLayout layout;          // word_swap is taken from the device
};

// Adds the item's addresses to the request. Failures as AddRange and ItemCount.
HResult RegisterItem(DeviceRequest& request, const SnpItem& item);
// The item's value, stamped with the latest time and the lowest quality of its blocks; a BOOL
// item on bit memory is decoded from every bit it covers (DecodeBits). With a
// bad quality the value is empty: its registers never arrived. On failure `out` is an empty
// value of bad quality without a time: E_FAIL when some address is in no block result,
// E_INVALIDARG on a write request or an item without a device, a decoding failure as
// DecodeRegisters.
HResult ReadItem(const DeviceRequest& request, const SnpItem& item, DataValue* out);
// Encodes the value (already in the item's device data type) into the write blocks: every
// element of an array, bits included. Failures as EncodeRegisters, EncodeBits and the request's
// WriteRegisters or WriteBits; E_INVALIDARG for an item without a device.
HResult WriteItem(DeviceRequest& request, const SnpItem& item, const Variant& value);

}  // namespace t35
