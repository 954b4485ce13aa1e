// Namespace 0 of OPC UA (the standard types, reference types, the Objects/Types/Views folders
// and the Server object) as a compact constant table, generated at build time from the
// standard NodeSet2 XML (gen_ns0.py over the npm package node-opcua-nodesets). Nothing
// here is written by hand: the generated file defines the tables that the functions below
// read.
// Threads: constant data; every call is safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace t35::ua {

enum class NodeClass : std::uint32_t {
  kUnspecified = 0,
  kObject = 1,
  kVariable = 2,
  kMethod = 4,
  kObjectType = 8,
  kVariableType = 16,
  kReferenceType = 32,
  kDataType = 64,
  kView = 128,
};

// One reference of a namespace-0 node; all ids are numeric ids of namespace 0.
struct Ns0Reference {
  std::uint32_t reference_type;
  std::uint32_t target;
  bool forward;
};

// One node. The attributes that do not apply to the node's class hold their defaults.
struct Ns0Node {
  std::uint32_t id;
  NodeClass node_class;
  std::string_view browse_name;   // namespace 0, so the qualified name is 0:<browse_name>
  std::string_view display_name;  // locale-less text
  std::uint32_t first_reference;  // index into the reference table
  std::uint32_t reference_count;
  // Types (ObjectType, VariableType, ReferenceType, DataType).
  bool is_abstract;
  // ReferenceType.
  bool symmetric;
  std::string_view inverse_name;
  // Object: EventNotifier. View: EventNotifier.
  std::uint8_t event_notifier;
  // Variable and VariableType: DataType (a namespace-0 numeric id), ValueRank, ArrayDimensions
  // count (each dimension 0), AccessLevel (Variables: CurrentRead unless the XML says else).
  std::uint32_t data_type;
  std::int32_t value_rank;
  std::uint8_t array_dimensions;
  std::uint8_t access_level;
  // Method: Executable.
  bool executable;
};

// Every node, sorted by id.
std::span<const Ns0Node> Ns0Nodes();
// The node with numeric id `id`, or null.
const Ns0Node* FindNs0Node(std::uint32_t id);
// The references of `node` (forward and inverse, as the XML lists them and their inverses).
std::span<const Ns0Reference> Ns0References(const Ns0Node& node);
// Whether `subtype` is `supertype` or derives from it through HasSubtype (types only; false
// for unknown ids).
bool IsNs0Subtype(std::uint32_t subtype, std::uint32_t supertype);

}  // namespace t35::ua
