/*
 * Ties one item to a device request by way of the item codec. RegisterItem adds the item's
 * addresses; after the exchange ReadItem fetches the raw bits or registers and decodes them.
 * WriteItem goes the other way, encoding the value first and then handing it to the write blocks.
 * Bit and word memory take separate paths throughout, chosen by the layout's memory type.
 */
#include "server/snp/item_access.h"

#include <array>
#include <span>
#include <vector>

namespace t35 {

namespace {

// The device's word_swap replaces whatever the item's own layout says; without a device it is off.
ItemLayout LayoutOf(const SnpItem& item) {
  ItemLayout layout = item.layout;
  layout.word_swap = item.device.device != nullptr && item.device.device->word_swap;
  return layout;
}

// ReadItem's work; on failure `out` may hold part of a result.
HResult ReadStamped(const DeviceRequest& request, const SnpItem& item, DataValue* out) {
  *out = DataValue{};
  const ItemLayout layout = LayoutOf(item);
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(layout, &count); Failed(hr)) return hr;
  if (item.device.device == nullptr) return E_INVALIDARG;
  const SnpDeviceRecord& device = *item.device.device;
  if (IsBitMemory(layout.memory_type)) {
    // Every bit the item covers: a bit array decodes one element per bit. A range past the
    // last address lies in no block.
    if (count > kLastAddress - item.address + 1u) return E_FAIL;
    std::vector<std::uint32_t> bits(count);
    HResult hr = request.ReadBits(device, layout.memory_type, item.address, count, &out->timestamp,
                                  &out->quality, bits);
    // A bad quality returns the request's successful result with the value still empty, so callers
    // must check the quality as well as the result.
    if (Failed(hr) || out->quality != kQualityGood) return hr;
    return DecodeBits(layout, bits, &out->value);
  }
  std::array<std::uint16_t, kMaxItemRegisters> registers{};
  // Just the registers the item covers; ItemCount has already kept count within the array's size.
  const std::span<std::uint16_t> used = std::span(registers).first(count);
  HResult hr = request.ReadRegisters(device, layout.memory_type, item.address, count,
                                     &out->timestamp, &out->quality, used);
  if (Failed(hr) || out->quality != kQualityGood) return hr;
  return DecodeRegisters(layout, used, &out->value);
}

}  // namespace

HResult RegisterItem(DeviceRequest& request, const SnpItem& item) {
  std::uint32_t count = 0;
  // Uses the item's layout as it stands: word swap changes the order of the registers, not how
  // many there are.
  if (HResult hr = ItemCount(item.layout, &count); Failed(hr)) return hr;
  return request.AddRange(item.layout.memory_type, item.device, item.address, count);
}

HResult ReadItem(const DeviceRequest& request, const SnpItem& item, DataValue* out) {
  const HResult hr = ReadStamped(request, item, out);
  // ReadStamped may already have stored a time and quality from the request; they are dropped so
  // that a failure carries neither.
  if (Failed(hr)) *out = DataValue{};
  return hr;
}

HResult WriteItem(DeviceRequest& request, const SnpItem& item, const Variant& value) {
  const ItemLayout layout = LayoutOf(item);
  if (item.device.device == nullptr) return E_INVALIDARG;
  const SnpDeviceRecord& device = *item.device.device;
  if (IsBitMemory(layout.memory_type)) {
    std::vector<std::uint32_t> bits;
    if (HResult hr = EncodeBits(layout, value, &bits); Failed(hr)) return hr;
    return request.WriteBits(device, layout.memory_type, item.address, bits);
  }
  std::vector<std::uint16_t> registers;
  // The vector's length sets how much is written, so a short array leaves the rest of the item
  // alone.
  if (HResult hr = EncodeRegisters(layout, value, &registers); Failed(hr)) return hr;
  return request.WriteRegisters(device, layout.memory_type, item.address, registers);
}

}  // namespace t35
