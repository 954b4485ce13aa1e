/*
 * Ties a tag to its range in the PLC. Bind resolves the path into item_, the register hooks add
 * that range to an operation's request, and the value hooks decode from or encode into the
 * request's blocks once these are planned. For property reads and writes the engine's base class
 * answers first, and only the device value it does not know goes on to the request.
 */
#include "server/snp/snp_tag.h"

#include <utility>

#include "server/snp/snp_operations.h"

namespace t35 {

namespace {

// Adds the item's range once per request still in good standing; a refusal is that request's.
HResult Register(DeviceRequest& request, const SnpItem& item, std::span<ItemRequest> requests) {
  HResult first_failure = S_OK;
  for (ItemRequest& r : requests) {
    // A request that failed earlier keeps its own result and does not count towards the returned
    // failure: with the first already failed and the second refused here, the second's code is
    // returned.
    if (Failed(r.result)) continue;
    if (HResult hr = RegisterItem(request, item); Failed(hr)) {
      r.result = hr;
      if (Succeeded(first_failure)) first_failure = hr;
    }
  }
  return first_failure;
}

}  // namespace

HResult SnpTag::Bind(const ItemPath& path, const ItemDefinition& definition) {
  // Cleared before anything can fail, so a failed Rebind leaves a tag that registers nothing
  // rather than one still using its old range.
  reaches_device_ = false;
  place_ = ItemPlace{};
  item_ = SnpItem{};
  count_ = 0;
  if (HResult hr = Tag::Bind(path, definition); Failed(hr)) return hr;
  if (simulated() || local()) return S_OK;

  ItemPlace place;
  if (HResult hr = PlaceOfItem(path, &place); Failed(hr)) return hr;
  if (place.port == nullptr || place.device == nullptr || place.item == nullptr) return E_FAIL;
  const DataItemNode& node = *place.item;
  if (node.device_type == VT_EMPTY || node.register_count == 0) return E_FAIL;
  SnpItem item;
  item.device = SnpDeviceRef{place.port->record.get(), place.device->record.get()};
  item.address = static_cast<std::uint16_t>(place.address);
  item.layout = node.layout;
  // Word swap is the device's; bit reversal is applied where the registers are read.
  item.layout.word_swap = place.device->record->word_swap;
  std::uint32_t count = 0;
  // Doubles as the check that the driver can address this layout; whatever the failure, the caller
  // sees E_FAIL.
  if (Failed(ItemCount(item.layout, &count))) return E_FAIL;

  // Members change only after all checks have passed. item_ points into records kept alive by the
  // nodes in place_, so the two must be replaced together.
  place_ = std::move(place);
  item_ = item;
  count_ = count;
  reaches_device_ = true;
  return S_OK;
}

HResult SnpTag::RegisterForRead(ReadOperation& op, std::span<ItemRequest> requests) {
  if (!reaches_device_ || removed()) return S_OK;
  auto* snp = dynamic_cast<SnpReadOperation*>(&op);
  if (snp == nullptr) return E_FAIL;
  return Register(snp->request(), item_, requests);
}

HResult SnpTag::RegisterForWrite(WriteOperation& op, std::span<ItemRequest> requests) {
  if (!reaches_device_ || removed() || (access_rights() & kAccessWritable) == 0) return S_OK;
  auto* snp = dynamic_cast<SnpWriteOperation*>(&op);
  if (snp == nullptr) return E_FAIL;
  return Register(snp->request(), item_, requests);
}

HResult SnpTag::ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) {
  const HResult engine = Tag::ReadProperty(op, property, out);
  // Any other engine result, success or failure, is final; OPC_E_INVALID_PID alone means the
  // property may be the driver's.
  if (engine != OPC_E_INVALID_PID || property != kPropertyDeviceValue) return engine;
  auto* snp = dynamic_cast<SnpReadOperation*>(&op);
  if (!reaches_device_ || snp == nullptr) return E_FAIL;
  DataValue read;
  const HResult hr = ReadItem(snp->request(), item_, &read);
  if (hr == E_FAIL) {
    // Nothing came back for the item: its line never carried the request.
    *out = DataValue{Variant(), kQualityCommFailure, 0};
    return hr;
  }
  // Decoding goes into a local value, so on these failures `*out` stays as the engine's call left
  // it.
  if (Failed(hr)) return hr;
  *out = std::move(read);
  return S_OK;
}

HResult SnpTag::EncodeWrite(WriteOperation& op, std::uint32_t property, const DataValue& in) {
  const HResult engine = Tag::EncodeWrite(op, property, in);
  if (engine != OPC_E_INVALID_PID) return engine;
  if (property != kPropertyDeviceValue) return OPC_E_INVALID_PID;
  auto* snp = dynamic_cast<SnpWriteOperation*>(&op);
  if (!reaches_device_ || snp == nullptr) return E_FAIL;
  // This only fills the write blocks. They are sent later by the operation's RunDevice, and
  // WriteOutcome then tells whether this tag's values went out.
  return WriteItem(snp->request(), item_, in.value);
}

HResult SnpTag::WriteOutcome(WriteOperation& op) {
  if (!reaches_device_) return Tag::WriteOutcome(op);
  auto* snp = dynamic_cast<SnpWriteOperation*>(&op);
  if (snp == nullptr) return E_FAIL;
  // Asks about this item's addresses alone, so a failed block elsewhere in the batch does not fail
  // this tag: an item at address 100 with a count of 2 asks for 100 and 101.
  return snp->request().WriteStatus(*item_.device.device, item_.layout.memory_type, item_.address,
                                    count_);
}

}  // namespace t35
