// Lookups over the generated namespace-0 tables.
#include "frontend/opcua/ns0.h"

#include <algorithm>
#include <cstddef>

#include "frontend/opcua/ns0_table.h"

namespace t35::ua {
namespace {

constexpr std::uint32_t kHasSubtype = 45;

bool IsType(NodeClass node_class) {
  return node_class == NodeClass::kObjectType || node_class == NodeClass::kVariableType ||
         node_class == NodeClass::kReferenceType || node_class == NodeClass::kDataType;
}

// The type that `node` derives from through an inverse HasSubtype, or 0 at the root.
std::uint32_t Supertype(const Ns0Node& node) {
  for (const Ns0Reference& ref : Ns0References(node)) {
    if (ref.reference_type == kHasSubtype && !ref.forward) return ref.target;
  }
  return 0;
}

}  // namespace

std::span<const Ns0Node> Ns0Nodes() { return Ns0NodeTable(); }

const Ns0Node* FindNs0Node(std::uint32_t id) {
  const std::span<const Ns0Node> nodes = Ns0NodeTable();
  const auto it =
      std::lower_bound(nodes.begin(), nodes.end(), id,
                       [](const Ns0Node& node, std::uint32_t key) { return node.id < key; });
  return it != nodes.end() && it->id == id ? &*it : nullptr;
}

std::span<const Ns0Reference> Ns0References(const Ns0Node& node) {
  return Ns0ReferenceTable().subspan(node.first_reference, node.reference_count);
}

bool IsNs0Subtype(std::uint32_t subtype, std::uint32_t supertype) {
  const Ns0Node* node = FindNs0Node(subtype);
  if (node == nullptr || !IsType(node->node_class)) return false;
  // A type has one supertype, so the chain is at most as long as the table; the bound keeps a
  // cycle from looping.
  for (std::size_t steps = Ns0NodeTable().size(); node != nullptr && steps > 0; --steps) {
    if (node->id == supertype) return true;
    const std::uint32_t up = Supertype(*node);
    node = up != 0 ? FindNs0Node(up) : nullptr;
  }
  return false;
}

}  // namespace t35::ua
