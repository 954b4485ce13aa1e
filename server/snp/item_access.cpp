#include "server/snp/item_access.h"

#include <array>
#include <span>
#include <vector>

namespace t35 {

namespace {

ItemLayout LayoutOf(const SnpItem& item) {
  ItemLayout layout = item.layout;
  layout.word_swap = item.device.device != nullptr && item.device.device->word_swap;
  return layout;
}

}  // namespace

HResult RegisterItem(DeviceRequest& request, const SnpItem& item) {
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(item.layout, &count); Failed(hr)) return hr;
  return request.AddRange(item.layout.memory_type, item.device, item.address, count);
}

HResult ReadItem(const DeviceRequest& request, const SnpItem& item, Variant* value,
                 FileTime* timestamp, std::uint16_t* quality) {
  const ItemLayout layout = LayoutOf(item);
  std::uint32_t count = 0;
  if (HResult hr = ItemCount(layout, &count); Failed(hr)) return hr;
  if (item.device.device == nullptr) return E_INVALIDARG;
  const SnpDeviceRecord& device = *item.device.device;
  *value = Variant();
  if (IsBitMemory(layout.memory_type)) {
    // Only the first bit is decoded, whatever the item's count.
    std::array<std::uint32_t, 1> bit{};
    HResult hr =
        request.ReadBits(device, layout.memory_type, item.address, 1, timestamp, quality, bit);
    if (Failed(hr) || *quality != kQualityGood) return hr;
    return DecodeBits(layout, bit, value);
  }
  std::array<std::uint16_t, kMaxItemRegisters> registers{};
  const std::span<std::uint16_t> used = std::span(registers).first(count);
  HResult hr = request.ReadRegisters(device, layout.memory_type, item.address, count, timestamp,
                                     quality, used);
  if (Failed(hr) || *quality != kQualityGood) return hr;
  return DecodeRegisters(layout, used, value);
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
  if (HResult hr = EncodeRegisters(layout, value, &registers); Failed(hr)) return hr;
  return request.WriteRegisters(device, layout.memory_type, item.address, registers);
}

}  // namespace t35
