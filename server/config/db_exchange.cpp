/*
 * Builds the address space from a configuration file. The tables are read one after the other;
 * each row is parsed into a typed row, becomes a node with its settings, and is hung below a
 * parent found by ID in the indexes that earlier rows filled. Load order therefore matters: a
 * parent has to be loaded before the row that names it. A failure ends the load, while a warning
 * is only passed to the reporter. Members hold the current file, table, line and row ID, so that a
 * report from any depth can name its place.
 */
#include "server/config/db_exchange.h"

#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/change_type.h"
#include "platform/text.h"
#include "server/config/data_item_model.h"
#include "server/config/text_recordset.h"
#include "toolkit/property_class.h"

namespace t35 {

namespace {

// The address-space tables follow the five engine tables in kConfigTables.
constexpr std::size_t kFirstSpaceTable = 5;

// Positions among the thirteen address-space tables, in load order.
constexpr std::size_t kT1Root = 0;
// The positions left out below belong to data-item tables, which no rule names as a parent.
constexpr std::size_t kT1Folders = 1;
constexpr std::size_t kT2Root = 4;
constexpr std::size_t kT2Folders = 5;
constexpr std::size_t kPorts = 8;
constexpr std::size_t kDevices = 9;
constexpr std::size_t kFolders = 10;
constexpr std::size_t kItems = 12;
// One past the last table, so it is no index: FindParent has to handle it before it looks into
// index_.
constexpr std::size_t kRoot = 13;  // a parent rule naming the root of the address space

// Takes a position from the constants above, not one in kConfigTables: 8 (Ports) reads entry 13.
const ConfigTable& SpaceTable(std::size_t table) { return kConfigTables[kFirstSpaceTable + table]; }

// The positions are plain numbers, so a table inserted into or moved within kConfigTables would
// shift them and give rows another table's rule; these checks make that fail to compile.
static_assert(kConfigTables[kFirstSpaceTable + kT1Root].name == u"Template1FoldersRoot");
static_assert(kConfigTables[kFirstSpaceTable + kT2Root].name == u"Template2FoldersRoot");
static_assert(kConfigTables[kFirstSpaceTable + kPorts].name == u"Ports");
static_assert(kConfigTables[kFirstSpaceTable + kItems].name == u"DataItems");

// The DeviceParameters set of a device whose column 7 is 0.
constexpr std::int32_t kDefaultParametersId = 2;

// A class root is registered by table name and ID and has no parent; the other two kinds are added
// below the parent that FindParent returns.
enum class AttachKind { kClassRoot, kBranch, kLeaf };

// How a table's nodes hang in the tree.
struct Rule {
  AttachKind attach;
  std::size_t parent;  // the table of the node that column 1 names; kRoot: the address space's root
  bool recursive;      // folder tables: column 2, when not 0, names a folder of the same table
  bool template2;      // data items that add the base address of the binding they are reached by
};

// Indexed by table position, so the entries must keep the load order. Apart from kRoot, each
// parent position is lower than the entry's own, which means that the parent table is complete
// before its children look for it.
constexpr std::array<Rule, 13> kRules = {{
    {AttachKind::kClassRoot, kRoot, false, false},  // Template1FoldersRoot
    {AttachKind::kBranch, kT1Root, true, false},    // Template1Folders
    {AttachKind::kLeaf, kT1Root, false, false},     // Template1DataItemsRoot
    {AttachKind::kLeaf, kT1Folders, false, false},  // Template1DataItems
    {AttachKind::kClassRoot, kRoot, false, false},  // Template2FoldersRoot
    {AttachKind::kBranch, kT2Root, true, false},    // Template2Folders
    {AttachKind::kLeaf, kT2Root, false, true},      // Template2DataItemsRoot
    {AttachKind::kLeaf, kT2Folders, false, true},   // Template2DataItems
    {AttachKind::kBranch, kRoot, false, false},     // Ports
    {AttachKind::kBranch, kPorts, false, false},    // Devices
    {AttachKind::kBranch, kDevices, true, false},   // Folders
    {AttachKind::kLeaf, kDevices, false, false},    // DataItemsRoot
    {AttachKind::kLeaf, kFolders, false, false},    // DataItems
}};

// The initial value of a local item in its canonical type: a "[a;b;c]" list for an array type,
// else the text itself. VT_EMPTY for an empty text; false when it does not convert.
bool InitialValue(const DataItemRow& row, VarType canonical, Variant* value) {
  *value = Variant();
  // Without a data type there is nothing to convert to, so the text is passed over and no warning
  // follows.
  if (row.initial_value.empty() || canonical == VT_EMPTY) return true;
  Variant text = Variant::Str(row.initial_value);
  if ((canonical & VT_ARRAY) != 0) {
    // Text that is no list stays a plain string, and ChangeType decides whether it converts to the
    // array type.
    if (std::optional<SafeArray> list =
            ParseInitialValueList(row.initial_value, row.array_lower_bound, row.array_count)) {
      text = Variant::Array(std::move(*list));
    }
  }
  return Succeeded(ChangeType(&text, canonical, value));
}

}  // namespace

// Both functions may be empty: CreateTag then returns null, and Report only passes its code
// through.
DBExchange::DBExchange(AddressSpace& space, const EngineTables& tables, TagFactory make_tag,
                       LoadReporter report, FileOpener& files)
    : AddressSpaceComponent(space),
      tables_(tables),
      make_tag_(std::move(make_tag)),
      report_(std::move(report)),
      files_(files) {}

HResult DBExchange::Initialize() {
  std::vector<PropertyLeafSpec> leaves;
  // The leaves come from the same array that PortNode::ReadSetting searches, so the class shows
  // just the names a port can answer.
  for (const PortSettingLeaf& leaf : kPortSettingLeaves) {
    leaves.push_back(PropertyLeafSpec{std::u16string(leaf.name), leaf.type});
  }
  std::shared_ptr<Node> port_class = MakePropertyClass(leaves);
  if (port_class == nullptr) return E_OUTOFMEMORY;
  return space().RegisterClassRoot(u"", kSerialPortClassId, std::move(port_class));
}

std::shared_ptr<Tag> DBExchange::CreateTag() { return make_tag_ ? make_tag_() : nullptr; }

HResult DBExchange::LoadConfiguration(const std::string& path, std::uint32_t mode,
                                      bool incremental) {
  if (!incremental) space().RemoveAllChildren();
  if (mode != 0) return E_NOTIMPL;
  root_ = space().root();
  if (incremental) return S_OK;
  // Indexes of an earlier load hold its detached nodes; each table empties its own as it starts,
  // and those of the tables a failed load never reached go as well. Its template roots are
  // unregistered, so that a device bound to a template the new file lacks shows none.
  for (const std::size_t table : {kT1Root, kT2Root}) {
    for (const auto& [id, node] : index_[table]) {
      space().UnregisterClassRoot(SpaceTable(table).name, id);
    }
  }
  // Has to follow the loop above, which takes the IDs to unregister from these indexes.
  for (auto& index : index_) index.clear();
  HResult hr = S_OK;
  const std::u16string path16 = Utf8ToUtf16(path);
  // Stops at the first table that fails; the nodes of the tables before it stay where they are.
  for (std::size_t table = 0; table < kSpaceTables && Succeeded(hr); ++table) {
    hr = LoadTable(table, path16);
  }
  // The root is needed only while rows are attached, when FindParent hands it out as the parent of
  // ports.
  root_.reset();
  return Failed(hr) ? hr : S_OK;
}

// Returns `code` unchanged, so that a caller can report and return in one statement. A warning
// reaches the reporter with S_OK. The place comes from the members that LoadTable and ProcessRow
// keep, so these must be up to date before the call.
HResult DBExchange::Report(HResult code, std::string text, bool warning) {
  if (report_) {
    LoadMessage message;
    message.code = warning ? S_OK : code;
    message.text = std::move(text);
    message.file = file_;
    message.table = Utf16ToUtf8(SpaceTable(table_).name);
    message.line = line_;
    message.row_id = row_id_;
    message.warning = warning;
    report_(message);
  }
  return code;
}

HResult DBExchange::LoadTable(std::size_t table, const std::u16string& path) {
  const std::u16string_view name = SpaceTable(table).name;
  index_[table].clear();
  table_ = table;
  line_ = 0;
  row_id_.reset();
  TextRecordset reader(files_);
  HResult hr = reader.Open(name, path, 0, 1, 2);
  // Taken before the result is checked; otherwise the report of a failed open would carry the path
  // of the table before.
  file_ = reader.file_path();
  if (Failed(hr)) return Report(hr, TableMessage(kMsgOpenFailed, Utf16ToUtf8(name)));
  for (;;) {
    // Cleared for each row, so that a failure before the ID is read does not name the previous
    // row.
    row_id_.reset();
    hr = reader.MoveNext();
    line_ = static_cast<std::size_t>(reader.line_number());
    // A success code other than S_OK is the normal end of the table; a failure leaves the loop the
    // same way and is told apart below it.
    if (hr != S_OK) break;
    Variant fields;
    hr = reader.GetRow(1, 0, 0, &fields);
    if (Failed(hr)) break;
    hr = ProcessRow(table, fields);
    if (Failed(hr)) break;
  }
  // When FindParent, NewNode or Attach found the cause, it has been reported already, and this
  // general message follows with the same code and line.
  if (Failed(hr)) return Report(hr, kMsgRowsFailed);
  reader.Close();
  return S_OK;
}

// The table's layout picks both the row struct and the node type. The last two arguments passed on
// are the IDs for FindParent: the parent in another table and the parent folder in the same table,
// with 0 where the layout has no such column.
HResult DBExchange::ProcessRow(std::size_t table, const Variant& fields) {
  const auto read = [&](auto* row) {
    const HResult hr = ReadRow(fields, row);
    // Set before the warning below, so that the warning can name the row. S_FALSE is a success
    // code, so a short row is still loaded.
    if (Succeeded(hr)) row_id_ = row->id;
    if (hr == S_FALSE) {
      std::string text("The row has fewer fields than the table's ");
      text.append(std::to_string(SpaceTable(table).columns))
          .append(" columns; the missing ones read as empty.");
      Report(S_OK, std::move(text), true);
    }
    return hr;
  };
  switch (SpaceTable(table).layout) {
    case RowLayout::kTemplateRoot: {
      TemplateRootRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<TemplateRootNode>(table, row, 0, 0);
    }
    case RowLayout::kTemplateFolder: {
      TemplateFolderRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<TemplateFolderNode>(table, row, row.root_id, row.parent_id);
    }
    case RowLayout::kPort: {
      PortRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<PortNode>(table, row, 0, 0);
    }
    case RowLayout::kDevice: {
      DeviceRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<DeviceNode>(table, row, row.port_id, 0);
    }
    case RowLayout::kFolder: {
      FolderRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<FolderNode>(table, row, row.device_id, row.parent_id);
    }
    case RowLayout::kDataItem: {
      DataItemRow row;
      if (const HResult hr = read(&row); Failed(hr)) return hr;
      return ProcessTypedRow<DataItemNode>(table, row, row.parent_id, 0);
    }
    default:
      return E_FAIL;
  }
}

template <typename NodeT>
HResult DBExchange::NewNode(std::size_t table, std::shared_ptr<NodeT>* node) {
  // Turns a failed allocation into a reported error code, so that the load ends like any other
  // failure.
  try {
    *node = std::make_shared<NodeT>();
  } catch (const std::bad_alloc&) {
    return Report(E_OUTOFMEMORY, kMsgCreateFailed);
  }
  (*node)->set_owner(&space());
  (*node)->set_table_name(std::u16string(SpaceTable(table).name));
  return S_OK;
}

// The ID and name decide between three cases: a known ID with the same name updates its node in
// place, a known ID with a new name replaces the node, and an unknown ID adds one. The update does
// not look at the parent columns, so a repeated row cannot move its node.
template <typename NodeT, typename RowT>
HResult DBExchange::ProcessTypedRow(std::size_t table, const RowT& row, std::int32_t column1,
                                    std::int32_t column2) {
  // A table has one layout and thus one node type, which is what makes the static cast below
  // valid.
  auto& index = index_[table];
  const auto found = index.find(row.id);
  std::shared_ptr<NodeT> node;
  if (found != index.end() && found->second->name() == row.name) {
    // A repeated ID under the same name: the later row's settings, in the same place.
    node = std::static_pointer_cast<NodeT>(found->second);
    Apply(table, row, *node);
  } else {
    if (const HResult hr = NewNode(table, &node); Failed(hr)) return hr;
    // Comes before attaching, so that the node has its name and settings by the time it joins the
    // tree.
    Apply(table, row, *node);
    std::shared_ptr<Node> parent;
    // Looked up before the old node is touched, so an unknown parent leaves that node and its
    // children in place.
    if (const HResult hr = FindParent(table, column1, column2, &parent); Failed(hr)) return hr;
    if (found != index.end()) {
      // A repeated ID under a new name: the new node takes over the children and the place of
      // the node it replaces, which leaves the tree.
      const std::shared_ptr<Node> replaced = found->second;
      // Data items are leaves without children to move, so this step is compiled for the branch
      // types only.
      if constexpr (std::is_base_of_v<SimulatedBranch, NodeT> ||
                    std::is_same_v<NodeT, TemplateRootNode>) {
        if (const HResult hr = space().MoveChildren(*replaced, *node); Failed(hr)) {
          return Report(hr, kMsgAddFailed);
        }
      }
      space().Detach(*replaced);
      // The old entry has to go first, since emplace on a map leaves an existing key as it is and
      // the index would keep the replaced node.
      index.erase(found);
    }
    if (const HResult hr = Attach(table, row.id, parent, node); Failed(hr)) return hr;
    // Done only after attaching has worked, so that a node found by ID has its place already.
    index.emplace(row.id, node);
  }
  // Runs for updated nodes as well as new ones, and its result becomes the result of the row.
  return space().FinishNode(*node);
}

HResult DBExchange::FindParent(std::size_t table, std::int32_t column1, std::int32_t column2,
                               std::shared_ptr<Node>* parent) {
  const auto& rule = kRules[table];
  parent->reset();
  // The parent stays null here, which is fine because Attach does not use it for a class root.
  if (rule.attach == AttachKind::kClassRoot) return S_OK;
  if (rule.parent == kRoot) {
    *parent = root_;
    return S_OK;
  }
  // A folder named in column 2 wins, and column 1 is then not looked at. That folder must stand
  // earlier in the same table, since only rows already loaded are in the index.
  if (rule.recursive && column2 != 0) {
    const auto it = index_[table].find(column2);
    if (it == index_[table].end()) return Report(E_INVALIDARG, kMsgNoRecursiveParent);
    *parent = it->second;
    return S_OK;
  }
  const auto it = index_[rule.parent].find(column1);
  if (it == index_[rule.parent].end()) {
    // A folder may name its parent in either column, so it gets a message that covers both.
    return Report(E_INVALIDARG, rule.recursive ? kMsgNoParentOrRecursive : kMsgNoParent);
  }
  *parent = it->second;
  return S_OK;
}

HResult DBExchange::Attach(std::size_t table, std::int32_t id, const std::shared_ptr<Node>& parent,
                           const std::shared_ptr<Node>& node) {
  HResult hr = S_OK;
  switch (kRules[table].attach) {
    case AttachKind::kClassRoot:
      hr = space().RegisterClassRoot(SpaceTable(table).name, id, node);
      break;
    case AttachKind::kBranch:
      hr = space().AddChildBranch(*parent, node);
      break;
    case AttachKind::kLeaf:
      hr = space().AddChildLeaf(*parent, node);
      break;
  }
  return Failed(hr) ? Report(hr, kMsgAddFailed) : hr;
}

// Template 1 wins when both are bound. A set flag with root ID 0 counts as unbound, so with t1 on
// but t1_root 0, and t2 on with root 4 and base 100, the result is {2, 4, 100}. The base address
// is kept only for template 2; with no binding the number stays 0.
TemplateBinding DBExchange::Bind(Node& node, bool t1, std::int32_t t1_root, bool t2,
                                 std::int32_t t2_root, std::uint16_t base_address) {
  TemplateBinding binding;
  if (t1 && t1_root != 0) {
    binding = TemplateBinding{1, t1_root, 0};
    space().BindToClassRoot(node, SpaceTable(kT1Root).name, t1_root);
  } else if (t2 && t2_root != 0) {
    binding = TemplateBinding{2, t2_root, base_address};
    space().BindToClassRoot(node, SpaceTable(kT2Root).name, t2_root);
  }
  return binding;
}

void DBExchange::Apply(std::size_t, const TemplateRootRow& row, TemplateRootNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
}

void DBExchange::Apply(std::size_t, const TemplateFolderRow& row, TemplateFolderNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
  node.simulation_flag = row.simulated;
}

void DBExchange::Apply(std::size_t, const PortRow& row, PortNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
  node.simulation_flag = row.simulated;
  // The engine reads the node and the driver reads this record, so settings both need, such as the
  // simulation flag, are written to each.
  SnpPortRecord& record = *node.record;
  record.id = row.id;
  record.name = Utf16ToUtf8(row.name);
  record.node_value = row.node_value;
  record.simulated = row.simulated;
  record.serial = PortSerialConfig(row);
  record.protocol_mode = row.protocol_mode;
  // Runs for a repeated row too, so that link state does not carry over from the earlier settings.
  record.ResetLink();
  space().BindToClassRoot(node, u"", kSerialPortClassId);
}

void DBExchange::Apply(std::size_t, const DeviceRow& row, DeviceNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
  node.simulation_flag = row.simulated;
  SnpDeviceRecord& record = *node.record;
  record.id = row.id;
  record.port_id = row.port_id;
  record.name = Utf16ToUtf8(row.name);
  record.node_value = row.node_value;
  record.simulated = row.simulated;
  record.unused5 = row.unused5;
  record.model_code = row.model_code;
  record.parameters_id = row.parameters_id;
  record.read_timeout_ms = static_cast<std::uint32_t>(row.read_timeout_ms);
  record.write_timeout_ms = static_cast<std::uint32_t>(row.write_timeout_ms);
  record.failure_limit = row.failures_to_suspend;
  record.suspend_ms = row.suspend_ms;
  record.bit_gap = row.bit_gap;
  record.word_gap = row.word_gap;
  record.snp_id = Utf16ToUtf8(row.snp_id);
  record.ResetLink();
  const std::shared_ptr<const PlcModelRows> parameters =
      tables_.DeviceParameters(row.parameters_id == 0 ? kDefaultParametersId : row.parameters_id);
  node.binding = Bind(node, row.template1_bound, row.template1_root_id, row.template2_bound,
                      row.template2_root_id, row.template2_base_address);
  // Taken from the binding and not from the row, so it is 0 unless template 2 was the one bound.
  record.base_address = node.binding.base_address;
  // An ID that names no parameter set is no error: the rows then come from the model code.
  const PlcModelRows rows = parameters ? *parameters : ModelRowsForCode(row.model_code);
  record.model_row = rows.first;
  record.model_flags = rows.second;
  record.word_swap = rows.word_swap;
  record.bit_reversal = rows.bit_reversal;
  // Only a warning: the device keeps the settings made above and stays in the load.
  if (std::string warning = DeviceRowWarning(row); !warning.empty()) {
    Report(S_OK, std::move(warning), true);
  }
}

void DBExchange::Apply(std::size_t, const FolderRow& row, FolderNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
  node.simulation_flag = row.simulated;
  // A template-2 binding here overrides the device's base address for template-2 items reached
  // through this folder; PlaceOfItem takes the last one on the path.
  node.binding = Bind(node, row.template1_bound, row.template1_root_id, row.template2_bound,
                      row.template2_root_id, row.template2_base_address);
}

// The steps build on each other: the bounds are copied into the layout, the device type leads to
// the canonical type, and the initial value is converted to that. An unknown type or register
// count does not fail the row; the item is loaded with VT_EMPTY or 0.
void DBExchange::Apply(std::size_t table, const DataItemRow& row, DataItemNode& node) {
  node.set_name(row.name);
  node.set_node_value(row.node_value);
  node.template2 = kRules[table].template2;
  node.access_rights = ItemAccessRights(row);
  // An item that is no array gets 0 for both bound and count, whatever its columns hold; an array
  // count below 1 becomes 0 as well.
  node.lower_bound = row.is_array ? row.array_lower_bound : 0;
  node.element_count =
      row.is_array && row.array_count > 0 ? static_cast<std::uint32_t>(row.array_count) : 0;
  node.conversion_on = row.conversion_on;
  node.conversion = row.conversion_id != 0 ? tables_.Conversion(row.conversion_id) : nullptr;
  node.simulation_flag = row.simulated;
  // Without a signal ID the item asks for a new memory signal instead of looking up a configured
  // one.
  node.signal = row.simulation_signal_id == 0 ? tables_.NewMemorySignal()
                                              : tables_.Signal(row.simulation_signal_id);
  node.address = row.address;
  // Starts from an empty layout, because a repeated row is applied to a node that already has one.
  node.layout = ItemLayout{};
  node.layout.memory_type = row.memory_type;
  node.layout.data_type = row.data_type;
  node.layout.string_length = row.string_length;
  node.layout.is_array = row.is_array;
  node.layout.element_count = node.element_count;
  node.layout.lower_bound = node.lower_bound;
  node.layout.bit_field = BitField{row.bit_field, row.bit_start, row.bit_count};
  node.device_type = ItemDeviceType(row);
  node.canonical_type = node.device_type;
  // A VT_I2 array with a conversion to VT_R4 becomes VT_R4 | VT_ARRAY. When the conversion is off
  // or its ID finds none, the device type stays the canonical type.
  if (node.device_type != VT_EMPTY && node.conversion_on && node.conversion != nullptr) {
    // Converted array values are arrays of the conversion's type, so the array flag stays.
    node.canonical_type =
        static_cast<VarType>(node.conversion->value_type() | (node.device_type & VT_ARRAY));
  }
  const std::optional<ItemRegisters> registers = ItemRegisterCount(row);
  node.register_count = registers ? registers->total : 0;
  node.local = row.local;
  // Cleared for items that are not local too, so that a repeated row leaves no value of the
  // earlier one.
  node.local_value = Variant();
  // The text is converted only for local items; for others it is ignored without a warning.
  if (row.local && !InitialValue(row, node.canonical_type, &node.local_value)) {
    std::string text("Item \"");
    text.append(Utf16ToUtf8(row.name))
        .append("\": initial value \"")
        .append(Utf16ToUtf8(row.initial_value))
        .append("\" does not convert to ")
        .append(VarTypeName(node.canonical_type))
        .append("; the item starts with no value.");
    Report(S_OK, std::move(text), true);
  }
  node.alarming = row.alarming;
  node.alarm_text = row.alarm_text;
  node.digital_alarm_id = row.digital_alarm_id;
  node.limit_alarm_id = row.limit_alarm_id;
}

}  // namespace t35
