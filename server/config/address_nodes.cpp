/*
 * Answers what the engine and the driver ask of configured nodes: whether they are simulated, what
 * a tag binds to, how a port is set and where an item lives in the PLC. Simulation is resolved by
 * climbing parent links, whereas an item's place is resolved by walking the client's path from the
 * top down, since the path decides which device and base address apply. The nodes are only read;
 * results go to the caller's output argument.
 */
#include "server/config/address_nodes.h"

#include <limits>

#include "toolkit/settings_record.h"

namespace t35 {

namespace {

// Template-2 items address the PLC relative to the base address of the device or folder
// through which the client reached them; the sum must still be a 16-bit reference.
constexpr std::uint32_t kMaxAddress = std::numeric_limits<std::uint16_t>::max();

// The binding of a branch that can carry one (devices and folders), else null.
const TemplateBinding* BindingOf(const Node& node) {
  if (const auto* device = dynamic_cast<const DeviceNode*>(&node)) return &device->binding;
  if (const auto* folder = dynamic_cast<const FolderNode*>(&node)) return &folder->binding;
  return nullptr;
}

// A missing parent answers false, which ends the climb; otherwise the parent's own Simulated()
// decides and may climb further.
bool ParentSimulated(const Node& node) {
  const std::shared_ptr<Node> parent = node.Parent();
  return parent != nullptr && parent->Simulated();
}

}  // namespace

bool SimulatedBranch::Simulated() const { return simulation_flag || ParentSimulated(*this); }

bool DataItemNode::Simulated() const { return simulation_flag || ParentSimulated(*this); }

HResult DataItemNode::Describe(const ItemPath& /*path*/, ItemDefinition* definition) const {
  if (definition == nullptr) return E_INVALIDARG;
  definition->access_rights = access_rights;
  definition->canonical_type = canonical_type;
  definition->device_type = device_type;
  definition->lower_bound = lower_bound;
  definition->element_count = element_count;
  // Resolved through the chain at the time of the call, so a flag on a folder above shows here
  // too.
  definition->simulated = Simulated();
  definition->signal = signal;
  definition->conversion_on = conversion_on;
  definition->conversion = conversion;
  definition->local = local;
  definition->local_value = local_value;
  return S_OK;
}

HResult PortNode::ReadSetting(std::u16string_view name, Variant* value) const {
  if (value == nullptr) return E_INVALIDARG;
  const SerialPortConfig& serial = record->serial;
  std::size_t index = 0;
  while (index < kPortSettingLeaves.size() && !NamesEqual(kPortSettingLeaves[index].name, name)) {
    ++index;
  }
  // The cases follow the order of kPortSettingLeaves and must change with it; an unmatched name
  // leaves index at 8 and lands in the default.
  switch (index) {
    case 0:
      *value = Variant::StrUtf8(serial.file_name);
      return S_OK;
    case 1:
      *value = Variant::I4(static_cast<std::int32_t>(serial.baud_rate));
      return S_OK;
    case 2:
      *value = Variant::I2(serial.byte_size);
      return S_OK;
    case 3:
      *value = Variant::Bool(serial.outx_cts_flow);
      return S_OK;
    case 4:
      *value = Variant::Bool(serial.parity_checking);
      return S_OK;
    case 5:
      *value = Variant::I2(serial.parity_scheme);
      return S_OK;
    case 6:
      *value = Variant::I2(serial.rts_control);
      return S_OK;
    case 7:
      *value = Variant::I2(serial.stop_bits);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HResult PlaceOfItem(const ItemPath& path, ItemPlace* place) {
  if (place == nullptr || path.empty()) return E_INVALIDARG;
  auto item = std::dynamic_pointer_cast<const DataItemNode>(path.back());
  if (item == nullptr) return E_INVALIDARG;
  *place = ItemPlace{};
  place->item = item;
  std::shared_ptr<PortNode> last_port;
  std::uint32_t base = 0;
  for (const std::shared_ptr<Node>& node : path) {
    if (node == nullptr) continue;
    if (auto port = std::dynamic_pointer_cast<PortNode>(node)) {
      last_port = std::move(port);
    } else if (auto device = std::dynamic_pointer_cast<DeviceNode>(node)) {
      place->device = std::move(device);
      // The port seen before this device counts, so a port further down the path does not replace
      // it.
      place->port = last_port;
    }
    if (const TemplateBinding* binding = BindingOf(*node);
        binding != nullptr && binding->template_number == 2) {
      base = binding->base_address;
    }
  }
  place->address = item->address;
  if (item->template2) place->address += base;
  if (place->device == nullptr) return E_INVALIDARG;
  // The sum is kept in 32 bits, so 65535 + 1 shows as 65536 here instead of wrapping to 0.
  if (place->address > kMaxAddress) return E_FAIL;
  return S_OK;
}

}  // namespace t35
