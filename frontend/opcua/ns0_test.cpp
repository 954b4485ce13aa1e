/*
 * Checks the generated namespace-0 tables through the lookups of ns0.h. Hand-picked nodes,
 * references and subtype pairs pin down expected values, and the last test then walks the whole
 * table for the rules the lookups lean on: ascending ids for the binary search in FindNs0Node, and
 * one contiguous run of references per node for Ns0References. The tests share no mutable state,
 * so they can run in any order.
 */
#include "frontend/opcua/ns0.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace t35::ua {
namespace {

constexpr std::uint32_t kHasSubtype = 45;
constexpr std::uint32_t kHasProperty = 46;
constexpr std::uint32_t kHasComponent = 47;
constexpr std::uint32_t kOrganizes = 35;
constexpr std::uint32_t kHasTypeDefinition = 40;

// An unknown source gives false, so a missing node fails the caller's expectation instead of being
// dereferenced. The fields are compared one by one because Ns0Reference defines no equality
// operator.
bool HasReference(std::uint32_t source, const Ns0Reference& wanted) {
  const Ns0Node* node = FindNs0Node(source);
  if (node == nullptr) return false;
  const auto refs = Ns0References(*node);
  return std::any_of(refs.begin(), refs.end(), [&](const Ns0Reference& r) {
    return r.reference_type == wanted.reference_type && r.target == wanted.target &&
           r.forward == wanted.forward;
  });
}

// Attributes as the XML gives them or as their defaults fill them in.
struct NodeCase {
  std::uint32_t id;
  NodeClass node_class;
  std::string_view browse_name;
  std::uint32_t data_type;
  // -1 is a scalar and also the default of nodes without a rank, -2 allows any rank, and a
  // positive value is the exact number of dimensions: FailureSystemIdentifier has rank 2 and so
  // two array dimensions.
  std::int32_t value_rank;
  std::uint8_t array_dimensions;
  // A bit mask: 1 is CurrentRead, and 3 adds CurrentWrite, as EnabledFlag has it.
  std::uint8_t access_level;
  std::uint8_t event_notifier;
  bool is_abstract;
};

TEST(Ns0, NodeAttributes) {
  const NodeCase cases[] = {
      {84, NodeClass::kObject, "Root", 0, -1, 0, 0, 0, false},
      {85, NodeClass::kObject, "Objects", 0, -1, 0, 0, 0, false},
      {2253, NodeClass::kObject, "Server", 0, -1, 0, 0, 1, false},
      // DataType written as i=862; ValueRank and AccessLevel left to their defaults.
      {2256, NodeClass::kVariable, "ServerStatus", 862, -1, 0, 1, 0, false},
      // DataType written as the alias "String", an array of one dimension.
      {2255, NodeClass::kVariable, "NamespaceArray", 12, 1, 1, 1, 0, false},
      {3114, NodeClass::kVariable, "EnabledFlag", 1, -1, 0, 3, 0, false},
      {24187, NodeClass::kVariable, "FailureSystemIdentifier", 3, 2, 2, 1, 0, false},
      // A VariableType without DataType has BaseDataType.
      {63, NodeClass::kVariableType, "BaseDataVariableType", 24, -2, 0, 0, 0, false},
      {2368, NodeClass::kVariableType, "AnalogItemType", 26, -2, 0, 0, 0, false},
      {33, NodeClass::kReferenceType, "HierarchicalReferences", 0, -1, 0, 0, 0, true},
      {58, NodeClass::kObjectType, "BaseObjectType", 0, -1, 0, 0, 0, false},
      {862, NodeClass::kDataType, "ServerStatusDataType", 0, -1, 0, 0, 0, false},
      {11492, NodeClass::kMethod, "GetMonitoredItems", 0, -1, 0, 0, 0, false},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.id);
    const Ns0Node* node = FindNs0Node(c.id);
    // Must be an ASSERT, since the lines below dereference the node; a missing id therefore ends
    // the test and the later cases do not run.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->id, c.id);
    EXPECT_EQ(node->node_class, c.node_class);
    EXPECT_EQ(node->browse_name, c.browse_name);
    // The chosen nodes carry the same text in both names, so one column serves for both; a new
    // case whose names differ would need its own column.
    EXPECT_EQ(node->display_name, c.browse_name);
    EXPECT_EQ(node->data_type, c.data_type);
    EXPECT_EQ(node->value_rank, c.value_rank);
    EXPECT_EQ(node->array_dimensions, c.array_dimensions);
    EXPECT_EQ(node->access_level, c.access_level);
    EXPECT_EQ(node->event_notifier, c.event_notifier);
    EXPECT_EQ(node->is_abstract, c.is_abstract);
    // Derived from the class instead of listed: true for the one method in the cases, false for
    // the rest.
    EXPECT_EQ(node->executable, c.node_class == NodeClass::kMethod);
  }
}

TEST(Ns0, ReferenceTypeAttributes) {
  const Ns0Node* references = FindNs0Node(31);
  ASSERT_NE(references, nullptr);
  EXPECT_TRUE(references->symmetric);
  EXPECT_TRUE(references->is_abstract);
  // A symmetric reference type reads the same from both ends, so it has no inverse name, whereas
  // HasComponent below needs one.
  EXPECT_TRUE(references->inverse_name.empty());
  const Ns0Node* has_component = FindNs0Node(kHasComponent);
  ASSERT_NE(has_component, nullptr);
  EXPECT_FALSE(has_component->symmetric);
  EXPECT_FALSE(has_component->is_abstract);
  EXPECT_EQ(has_component->inverse_name, "ComponentOf");
}

TEST(Ns0, UnknownIdsAreNotFound) {
  // The ids reach both ways of missing in FindNs0Node: for 0 the search stops at the first node,
  // whose id differs, and for 0xFFFFFFFF it runs to the end of the table.
  for (const std::uint32_t id : {0u, 100000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FindNs0Node(id), nullptr) << id;
  }
}

// Each reference as seen from its source; the test also wants it inverted on the target.
TEST(Ns0, KnownReferencesOnBothEnds) {
  struct RefCase {
    std::uint32_t source;
    Ns0Reference ref;
  };
  const RefCase cases[] = {
      {2253, {kHasComponent, 2256, true}},       // Server -> ServerStatus
      {2253, {kHasProperty, 2255, true}},        // Server -> NamespaceArray
      {84, {kOrganizes, 85, true}},              // Root -> Objects
      {85, {kOrganizes, 2253, true}},            // Objects -> Server
      {2253, {kHasTypeDefinition, 2004, true}},  // Server is a ServerType
      {33, {kHasSubtype, 35, true}},             // HierarchicalReferences > Organizes
      {33, {kHasSubtype, 34, true}},             // HierarchicalReferences > HasChild
      {34, {kHasSubtype, 44, true}},             // HasChild > Aggregates
      {44, {kHasSubtype, kHasComponent, true}},  // Aggregates > HasComponent
      {2365, {kHasSubtype, 15318, true}},        // DataItemType > BaseAnalogType
      {15318, {kHasSubtype, 2368, true}},        // BaseAnalogType > AnalogItemType
      {63, {kHasSubtype, 2365, true}},           // BaseDataVariableType > DataItemType
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.source << " " << c.ref.reference_type << " " << c.ref.target);
    EXPECT_TRUE(HasReference(c.source, c.ref));
    // Source and target trade places and the direction flips: {84, {kOrganizes, 85, true}} is
    // looked up on node 85 as {kOrganizes, 84, false}.
    EXPECT_TRUE(HasReference(c.ref.target, {c.ref.reference_type, c.source, !c.ref.forward}));
  }
}

TEST(Ns0, Subtypes) {
  struct SubtypeCase {
    std::uint32_t subtype;
    std::uint32_t supertype;
    bool expected;
  };
  // The true cases climb inverse HasSubtype references: 2368 reaches 63 through 15318 and 2365.
  // The climb never goes down, so 2365 is no subtype of 2368. Node 2253 is turned away by its
  // class before any ids are compared, which is why it is not even its own subtype. For 63 against
  // an unknown supertype, the climb just runs out at the root.
  const SubtypeCase cases[] = {
      {2368, 2365, true},  // AnalogItemType from DataItemType
      {2365, 63, true},    // DataItemType from BaseDataVariableType
      {2368, 63, true},
      {2368, 2368, true},  // a type is its own subtype
      {2365, 2368, false},
      {35, 33, true},  // Organizes, HasComponent are HierarchicalReferences
      {kHasComponent, 33, true},
      {kHasComponent, 31, true},
      {kHasTypeDefinition, 33, false},  // non-hierarchical
      {2004, 58, true},                 // ServerType from BaseObjectType
      {862, 22, true},                  // ServerStatusDataType is a Structure
      {6, 22, false},
      {2253, 2253, false},  // an Object is no type
      {2253, 58, false},
      {123456789, 123456789, false},  // unknown
      {63, 123456789, false},
  };
  for (const SubtypeCase& c : cases) {
    EXPECT_EQ(IsNs0Subtype(c.subtype, c.supertype), c.expected) << c.subtype << " " << c.supertype;
  }
}

TEST(Ns0, TableInvariants) {
  const auto nodes = Ns0Nodes();
  // Without a lower bound, an empty or truncated table would let the loop below pass with little
  // or nothing checked.
  ASSERT_GT(nodes.size(), 5000u);
  // Sum of the reference counts of the nodes already visited, hence where the next run must start:
  // after counts of 3 and 2, the third node has to begin at 5.
  std::size_t next_reference = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Ns0Node& node = nodes[i];
    SCOPED_TRACE(node.id);
    if (i > 0) {
      ASSERT_LT(nodes[i - 1].id, node.id);  // sorted, unique
    }
    // Compares addresses, not just ids: the search has to land on this very element of the table.
    ASSERT_EQ(FindNs0Node(node.id), &node);
    EXPECT_NE(node.node_class, NodeClass::kUnspecified);
    EXPECT_FALSE(node.browse_name.empty());
    // The runs tile the reference table in node order.
    ASSERT_EQ(node.first_reference, next_reference);
    next_reference += node.reference_count;
    const auto refs = Ns0References(node);
    ASSERT_EQ(refs.size(), node.reference_count);
    for (std::size_t j = 0; j < refs.size(); ++j) {
      const Ns0Reference& ref = refs[j];
      const Ns0Node* type = FindNs0Node(ref.reference_type);
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->node_class, NodeClass::kReferenceType);
      // Every target exists and lists the reference back exactly once.
      const Ns0Node* target = FindNs0Node(ref.target);
      ASSERT_NE(target, nullptr) << "target " << ref.target;
      const auto back = Ns0References(*target);
      // Exactly one, so both a missing and a doubled inverse fail. IsNs0Subtype depends on this,
      // because it finds a supertype solely through the inverse HasSubtype on the subtype.
      EXPECT_EQ(std::count_if(back.begin(), back.end(),
                              [&](const Ns0Reference& r) {
                                return r.reference_type == ref.reference_type &&
                                       r.target == node.id && r.forward != ref.forward;
                              }),
                1)
          << "inverse of " << ref.reference_type << " to " << ref.target;
      // No reference twice on one node.
      for (std::size_t k = 0; k < j; ++k) {
        // The direction counts as part of the identity, so the same type and target may occur once
        // forward and once inverse. Looking only at earlier entries still compares each pair once.
        EXPECT_FALSE(refs[k].reference_type == ref.reference_type && refs[k].target == ref.target &&
                     refs[k].forward == ref.forward);
      }
    }
    if (node.node_class == NodeClass::kVariable || node.node_class == NodeClass::kVariableType) {
      const Ns0Node* data_type = FindNs0Node(node.data_type);
      // Id 0 is not in the table, so a variable whose DataType was left at 0 instead of being
      // filled in with BaseDataType (24) fails here.
      ASSERT_NE(data_type, nullptr);
      EXPECT_EQ(data_type->node_class, NodeClass::kDataType);
    }
    if (node.node_class == NodeClass::kMethod) {
      EXPECT_TRUE(node.executable);
    }
  }
}

}  // namespace
}  // namespace t35::ua
