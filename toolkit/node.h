// Nodes of the engine's address space: branches and leaves with a name, a node value and the
// name of the table they came from, and what a leaf tells the engine when a tag is bound to it.
// The product subclasses Node for its ports, devices, folders and data items and answers the
// virtual questions below; the engine never looks further into a node.
// Threads: a node's fields are written while it is built, before it is attached or finished,
// on the loading thread; afterwards they are only read. Parent and child links belong to the
// AddressSpace and change only under its tree lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/hresult.h"
#include "platform/variant.h"
#include "toolkit/item_sources.h"

namespace t35 {

class AddressSpace;
class Node;
class Tag;

enum class NodeKind { kBranch, kLeaf };

// OPC access rights.
inline constexpr std::uint32_t kAccessReadable = 1;
inline constexpr std::uint32_t kAccessWritable = 2;

// The nodes from the first level below the root down to a node, as a client reached it: a
// template item reached through device PLC1 has PLC1 (and its port) before the template's
// folders. The product reads its device and base address from this path.
using ItemPath = std::vector<std::shared_ptr<Node>>;

// What the engine takes from a data item when it binds a tag to it.
struct ItemDefinition {
  std::uint32_t access_rights = 0;
  VarType canonical_type = VT_EMPTY;  // the type clients see
  VarType device_type = VT_EMPTY;     // the type the driver delivers and takes
  std::int32_t lower_bound = 0;       // array items
  std::uint32_t element_count = 0;    // array items
  bool simulated = false;
  std::shared_ptr<SimulationSignal> signal;  // null: a simulated tag reads quality 0x04
  bool conversion_on = false;
  std::shared_ptr<ValueConversion> conversion;  // applied only when conversion_on
  bool local = false;
  Variant local_value;  // the initial value of a local item; VT_EMPTY for none
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  explicit Node(NodeKind kind) : kind_(kind) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind() const { return kind_; }
  bool is_branch() const { return kind_ == NodeKind::kBranch; }

  const std::u16string& name() const { return name_; }
  // Before the node is attached: the parent finds its children by the names they had then.
  void set_name(std::u16string name) { name_ = std::move(name); }
  std::int32_t node_value() const { return node_value_; }
  void set_node_value(std::int32_t value) { node_value_ = value; }
  // The configuration table the node came from ("Ports", "DataItems", ...); empty for nodes the
  // engine makes itself (the root, property-class leaves).
  const std::u16string& table_name() const { return table_name_; }
  void set_table_name(std::u16string name) { table_name_ = std::move(name); }
  AddressSpace* owner() const { return owner_; }
  void set_owner(AddressSpace* owner) { owner_ = owner; }

  // --- The product's answers. Each runs under the tree lock (shared) and must not call back
  // into the AddressSpace. ---

  // Simulation chain: a product node answers true when its own flag is set, otherwise asks its
  // parent (Parent()). The engine's own nodes answer false, which ends the chain.
  virtual bool Simulated() const { return false; }
  // Leaves: the definition of the item reached by `path` (path.back() is this leaf).
  // E_FAIL by default: a leaf that is not an item cannot be bound.
  virtual HResult Describe(const ItemPath& path, ItemDefinition* definition) const;
  // Leaves the engine serves itself (property-class leaves) make their own tag; null means the
  // address-space component's CreateTag makes it.
  virtual std::shared_ptr<Tag> CreateOwnTag() const { return nullptr; }
  // Branches that carry named settings shown through a property class (a port's "BaudRate").
  // E_INVALIDARG for a name the branch does not carry.
  virtual HResult ReadSetting(std::u16string_view name, Variant* value) const;
  // The completion step of FinishNode, after every property is set. A failure fails the
  // FinishNode call.
  virtual HResult OnFinish() { return S_OK; }

  // The branch this node is attached to: null for the root, a class root, or a detached node.
  // Read under the tree lock.
  std::shared_ptr<Node> Parent() const { return parent_.lock(); }
  bool finished() const { return finished_; }

 private:
  friend class AddressSpace;

  const NodeKind kind_;
  std::u16string name_;
  std::int32_t node_value_ = 0;
  std::u16string table_name_;
  AddressSpace* owner_ = nullptr;

  // Guarded by the owning AddressSpace's tree lock.
  std::weak_ptr<Node> parent_;
  std::vector<std::shared_ptr<Node>> branches_;  // in the order they were added
  std::vector<std::shared_ptr<Node>> leaves_;    // in the order they were added
  // Branches and leaves by NameHash, so that a lookup among many siblings does not compare
  // every name; null until the first child is attached.
  std::unique_ptr<std::unordered_multimap<std::size_t, Node*>> child_index_;
  bool bound_ = false;         // bound to the class root below
  std::u16string class_name_;  // as NameKey
  std::int32_t class_id_ = 0;
  bool finished_ = false;
};

}  // namespace t35
