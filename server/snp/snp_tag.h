// The driver's tag: one per data item that clients use. At Bind it takes the item's place in
// the PLC (device and port records, memory type, address with any template-2 base address
// added, layout, count) from the address-space path; its hooks register that range with a
// read or write operation's device request, decode the item's value from the block results and
// encode a written value into the write blocks. Simulated and local items never reach the
// device: they bind without one and register nothing.
// Threads: as the engine's tag (tag.h): Bind before the tag is shared (Rebind never during a
// batch), the hooks under the tag's lock. The nodes of the path are kept, so the port and
// device records that requests name outlive the tag.
#pragma once

#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "server/config/address_nodes.h"
#include "server/snp/item_access.h"
#include "toolkit/operation.h"
#include "toolkit/tag.h"

namespace t35 {

class SnpTag : public Tag {
 public:
  explicit SnpTag(Clock& clock = SystemClock::Instance()) : Tag(clock) {}

  // The engine's binding first (its failure is returned); then, unless the item is simulated or
  // local, its place (PlaceOfItem's failure is returned). E_FAIL for an item without a data
  // type, without a valid register count, or that the driver cannot address (more than 256
  // registers, a data type its memory type does not take). Rebind runs it again.
  HResult Bind(const ItemPath& path, const ItemDefinition& definition) override;

  // For each request whose result is still a success, adds the item's range to the operation's
  // device request; a failure (an address range past 65535) becomes that request's result and
  // the first one is returned. Nothing for a simulated, local or removed tag, for a write of a
  // tag that is not writeable, or for an operation that is not the driver's (E_FAIL).
  HResult RegisterForRead(ReadOperation& op, std::span<ItemRequest> requests) override;
  HResult RegisterForWrite(WriteOperation& op, std::span<ItemRequest> requests) override;
  // The engine's answer first. When it is OPC_E_INVALID_PID for property 0, the value decoded
  // from the read operation's block results with the latest block time and the lowest block
  // quality (no value with a bad quality). E_FAIL, with quality 0x18 and no value, when some
  // of the item's addresses have no block result (its port did not open or its line is gone);
  // E_FAIL for an item that does not reach the device or an operation that is not the
  // driver's.
  HResult ReadProperty(ReadOperation& op, std::uint32_t property, DataValue* out) override;
  // The engine's answer first. When it is OPC_E_INVALID_PID: OPC_E_INVALID_PID for a property
  // other than 0; else the value (already in the device data type) goes into the write blocks:
  // WriteItem's result, E_FAIL for an item that does not reach the device or an operation
  // that is not the driver's.
  HResult EncodeWrite(WriteOperation& op, std::uint32_t property, const DataValue& in) override;
  // After the exchange: S_OK when every value this tag put into the write blocks went out in an
  // exchange that succeeded; E_FAIL when one did not (failed, device suspended, line gone, port
  // not opened). S_OK for a tag that does not reach the device.
  HResult WriteOutcome(WriteOperation& op) override;

  // What Bind took; read without the lock once bound.
  bool reaches_device() const { return reaches_device_; }
  const SnpItem& item() const { return item_; }

 private:
  bool reaches_device_ = false;
  ItemPlace place_;  // keeps the nodes, and so the records item_ points to
  SnpItem item_;
  std::uint32_t count_ = 0;  // addresses the item covers
};

}  // namespace t35
