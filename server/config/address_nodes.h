// The product's node kinds in the engine's address space: template roots and folders, ports,
// devices, folders and data items, each holding what its configuration row set (rows are applied
// by DBExchange). Ports and devices carry the records the SNP driver reads; a data item carries
// its PLC address and what the engine binds a tag to.
// Threads: fields are written by the loader while a node is built, before it is attached;
// afterwards they are read-only (the link state inside the port and device records follows the
// driver's own rule, see snp_records.h). Shared ownership: a tag keeps the nodes of its path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/variant.h"
#include "server/config/table_rows.h"
#include "server/snp/item_codec.h"
#include "server/snp/snp_records.h"
#include "toolkit/node.h"

namespace t35 {

// A branch with its own simulation flag: it answers true when the flag is set, else asks its
// parent (ports, devices, folders, template folders).
class SimulatedBranch : public Node {
 public:
  SimulatedBranch() : Node(NodeKind::kBranch) {}
  bool Simulated() const override;
  bool simulation_flag = false;
};

// Template1FoldersRoot / Template2FoldersRoot: a class root; it has no simulation flag and ends
// the simulation chain.
class TemplateRootNode : public Node {
 public:
  TemplateRootNode() : Node(NodeKind::kBranch) {}
};

class TemplateFolderNode : public SimulatedBranch {};

// What a device or folder row binds its node to.
struct TemplateBinding {
  int template_number = 0;         // 0 none, 1 or 2
  std::int32_t root_id = 0;        // the Template<n>FoldersRoot row
  std::uint16_t base_address = 0;  // template 2 only: added to the bound items' addresses
};

// The eight settings a port shows through the serial-port property class, in the class's order,
// with their canonical types; PortNode::ReadSetting answers them from the port record.
struct PortSettingLeaf {
  std::u16string_view name;
  VarType type;
};
inline constexpr std::array<PortSettingLeaf, 8> kPortSettingLeaves = {{
    {u"FileName", VT_BSTR},
    {u"BaudRate", VT_I4},
    {u"ByteSize", VT_I2},
    {u"OutxCtsFlow", VT_BOOL},
    {u"ParityChecking", VT_BOOL},
    {u"ParityScheme", VT_I2},
    {u"RtsControl", VT_I2},
    {u"StopBits", VT_I2},
}};

class PortNode : public SimulatedBranch {
 public:
  // One of kPortSettingLeaves (names compare by the address space's case rule), in its type,
  // from the record's serial settings; FileName is the normalised device name.
  // E_INVALIDARG for another name or a null `value`.
  HResult ReadSetting(std::u16string_view name, Variant* value) const override;

  std::shared_ptr<SnpPortRecord> record = std::make_shared<SnpPortRecord>();
};

class DeviceNode : public SimulatedBranch {
 public:
  std::shared_ptr<SnpDeviceRecord> record = std::make_shared<SnpDeviceRecord>();
  TemplateBinding binding;
};

class FolderNode : public SimulatedBranch {
 public:
  TemplateBinding binding;
};

// A data item of any of the six data-item tables. Items of the template-2 tables add the base
// address of the device or folder through which a client reaches them.
class DataItemNode : public Node {
 public:
  DataItemNode() : Node(NodeKind::kLeaf) {}

  // Its own flag, else its parent's answer.
  bool Simulated() const override;
  // The engine's view: rights, types, bounds, simulated (by the chain), signal, conversion,
  // local flag and local value.
  HResult Describe(const ItemPath& path, ItemDefinition* definition) const override;

  // Settings from the row (Applying a data-item row).
  bool simulation_flag = false;
  bool template2 = false;  // add the base address of the binding it is reached through
  std::uint32_t access_rights = 0;
  VarType device_type = VT_EMPTY;  // VT_EMPTY: no data type, the driver refuses the item
  VarType canonical_type = VT_EMPTY;
  std::int32_t lower_bound = 0;
  std::uint32_t element_count = 0;
  bool local = false;
  Variant local_value;  // the initial value in the canonical type; VT_EMPTY for none
  std::shared_ptr<SimulationSignal> signal;
  bool conversion_on = false;
  std::shared_ptr<ValueConversion> conversion;
  // Where the value lives: memory type, 1-based address (without any base address), layout.
  std::uint16_t address = 0;
  ItemLayout layout;
  std::uint32_t register_count = 0;  // 0: no valid count, the driver refuses the item
  bool alarming = false;
  std::u16string alarm_text;
  std::int32_t digital_alarm_id = 0;
  std::int32_t limit_alarm_id = 0;
};

// Where the item reached by `path` lives for the driver: its device and port (the last device
// on the path; null when the path holds none, e.g. a template item reached through nothing) and
// its address with the base address of the last template-2 binding on the path added when the
// item is a template-2 item. E_INVALIDARG when path.back() is no data item or holds no device;
// E_FAIL when the address passes 65535.
struct ItemPlace {
  std::shared_ptr<PortNode> port;
  std::shared_ptr<DeviceNode> device;
  std::shared_ptr<const DataItemNode> item;
  std::uint32_t address = 0;
};
HResult PlaceOfItem(const ItemPath& path, ItemPlace* place);

}  // namespace t35
