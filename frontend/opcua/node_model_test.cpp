/*
 * Drives a NodeModel over the rig's DA server: a test resolves a NodeId to a handle, then compares
 * the attributes and references the model gives for it. Engine nodes are read on demand, so tests
 * change the address space or the event server under a live model and advance the rig's clock to
 * make cached answers expire. ModelTest holds the plain server; EventModelTest derives from it,
 * fills an event server with two condition sources and attaches it before any request. Where one
 * reference list has to be compared, Targets reduces it to strings. Browse paths go through a
 * ViewService built on the same model.
 */
#include "frontend/opcua/node_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend/opcua/session_manager.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/view_service.h"
#include "toolkit/da_test_support.h"
#include "toolkit/event_server.h"
#include "toolkit/settings_record.h"

namespace t35::ua {
namespace {

using t35::testing::DaRig;
using t35::testing::Definition;
using t35::testing::ItemLeaf;
using t35::testing::kReadWrite;

// The names and URIs all differ, so a Server object value filled from the wrong member shows up in
// ServerObjectValues. The application URI is expected twice there: as the second entry of the
// namespace array and as the single entry of the server array.
ServerIdentity Identity() {
  ServerIdentity id;
  id.application_uri = "urn:calvarin:tolvane35";
  id.product_uri = "urn:calvarin:tolvane35:product";
  id.application_name = "Tolvane35 DA and Tolvane35 AE";
  id.product_name = "Tolvane35";
  id.manufacturer_name = "Calvarin";
  id.software_version = "1.2.3";
  id.build_number = "45";
  return id;
}

// The rig's space ("Dev" with its items) plus "Line" > "Cell" > leaves of every canonical type.
void AddTypedItems(AddressSpace& space) {
  // The names given here become the parts of the item IDs: Line, then Line.Cell, then for example
  // Line.Cell.I2. "Line" has a branch and no leaves of its own, which the event tests use to tell
  // a notifier from a branch that holds sources.
  auto line = std::make_shared<Node>(NodeKind::kBranch);
  line->set_name(u"Line");
  space.AddChildBranch(*space.root(), line);
  auto cell = std::make_shared<Node>(NodeKind::kBranch);
  cell->set_name(u"Cell");
  space.AddChildBranch(*line, cell);
  // The order of this table is the order of the leaves under "Cell". EventReferencesBothWays
  // depends on it: Bool comes before R8 in the expected sources.
  const struct {
    const char16_t* name;
    VarType type;
  } items[] = {{u"Bool", VT_BOOL}, {u"I1", VT_I1},     {u"UI1", VT_UI1},
               {u"I2", VT_I2},     {u"UI2", VT_UI2},   {u"I4", VT_I4},
               {u"UI4", VT_UI4},   {u"R4", VT_R4},     {u"R8", VT_R8},
               {u"Str", VT_BSTR},  {u"Date", VT_DATE}, {u"Arr", VT_ARRAY | VT_I2}};
  for (const auto& item : items) {
    // Each leaf gets just a type and its access rights, no conversion. Line.Cell.R8 is therefore a
    // plain variable, the counterpart of the analog Dev.R8 in
    // ConvertedItemsAreAnalogWithTheirRange.
    auto leaf = std::make_shared<ItemLeaf>(Definition(item.type, kReadWrite));
    leaf->set_name(item.name);
    space.AddChildLeaf(*cell, leaf);
  }
}

// The fixture of the tests without events. The constructor body runs after `model` is built, so
// "Line" joins the space when the model already exists; this works because the model looks engine
// nodes up when asked and takes no copy of the tree at its start.
struct ModelTest : ::testing::Test {
  ModelTest() { AddTypedItems(rig.space); }
  // Resolves `id` and records a failure when that is not Good. It uses EXPECT because a function
  // that returns a value cannot hold a fatal ASSERT, so after a failure the test goes on with
  // whatever handle it has. Calling it without using the result is itself a check.
  NodeHandle Node(const NodeId& id) {
    NodeHandle h;
    EXPECT_EQ(model.Resolve(id, &h), kGood);
    return h;
  }
  // Item IDs are String identifiers in namespace 1. Conditions and EURange properties are
  // ByteStrings and have to go through Node instead.
  NodeHandle Item(const std::string& id) { return Node(NodeId::String(1, id)); }
  DataValue Attribute(const NodeHandle& h, std::uint32_t attribute) {
    return model.ReadAttribute(h, attribute);
  }

  // Must stay above `model`: members are initialised in the order they are declared and destroyed
  // in reverse, and the model keeps references to the rig's server and clock.
  DaRig rig;
  NodeModel model{*rig.server, Identity(), ServerLimits{}, rig.clock};
};

// Picks the references of one type and direction, in the order the model listed them, and flattens
// each target to a string: i=85 becomes "85", ns=1;s=Line.Cell becomes "Line.Cell". The namespace
// and the identifier type are lost on the way, so a test that cares about either compares the
// NodeId itself.
std::vector<std::string> Targets(const std::vector<NodeReference>& refs, std::uint32_t type,
                                 bool forward) {
  std::vector<std::string> out;
  for (const NodeReference& r : refs) {
    if (r.reference_type != type || r.forward != forward) continue;
    out.push_back(r.target.type == NodeId::Type::kNumeric ? std::to_string(r.target.numeric)
                                                          : r.target.text);
  }
  return out;
}

// Walks down from Objects to a leaf and checks at each level the parent, the type definition and
// the children, together with what a browse would show of a child.
TEST_F(ModelTest, BrowsesTheEngineTreeUnderObjects) {
  std::vector<NodeReference> refs;
  ASSERT_EQ(model.References(Node(NodeId::Numeric(0, Ns0Id::kObjectsFolder)), &refs), kGood);
  const auto organized = Targets(refs, Ns0Id::kOrganizes, true);
  // The Server object is organised too; the engine's first level follows, in the toolkit's order.
  ASSERT_GE(organized.size(), 2u);
  // Only the tail is compared. The targets of the standard table come first, and the test should
  // not depend on how many of them there are.
  EXPECT_EQ(std::vector<std::string>(organized.end() - 2, organized.end()),
            (std::vector<std::string>{"Dev", "Line"}));

  ASSERT_EQ(model.References(Item("Line"), &refs), kGood);
  // A first-level branch has the Objects folder (85) as its parent, not an engine node. Its type
  // 61 is FolderType.
  EXPECT_EQ(Targets(refs, Ns0Id::kOrganizes, false), std::vector<std::string>{"85"});
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"61"});
  EXPECT_EQ(Targets(refs, Ns0Id::kOrganizes, true), std::vector<std::string>{"Line.Cell"});
  // Children follow the parent and the type, so the last entry is the single child branch. It
  // points into `refs`, which the next References call refills, so it must not be used after that.
  const NodeReference& cell = refs.back();
  EXPECT_EQ(cell.target_class, NodeClass::kObject);
  EXPECT_EQ(cell.browse_name, (QualifiedName{1, "Cell"}));
  EXPECT_EQ(cell.display_name.text, "Cell");
  EXPECT_EQ(cell.type_definition, NodeId::Numeric(0, Ns0Id::kFolderType));

  ASSERT_EQ(model.References(Item("Dev"), &refs), kGood);
  // The leaves come in the engine's order, not sorted by name. Dev.Plain is listed too although it
  // is no item: a leaf is a component of its branch whether or not the engine has item properties
  // for it.
  EXPECT_EQ(Targets(refs, Ns0Id::kHasComponent, true),
            (std::vector<std::string>{"Dev.I2", "Dev.R8", "Dev.R8NoRange", "Dev.RO", "Dev.Text",
                                      "Dev.Local", "Dev.Plain", "Dev.BindFails"}));
  // The last leaf is Dev.BindFails. It is listed with a class and a type like the others, so the
  // listing does not depend on the item being usable.
  const NodeReference& leaf = refs.back();
  EXPECT_EQ(leaf.target_class, NodeClass::kVariable);
  EXPECT_EQ(leaf.type_definition, NodeId::Numeric(0, Ns0Id::kBaseDataVariableType));

  ASSERT_EQ(model.References(Item("Line.Cell.I2"), &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kHasComponent, false), std::vector<std::string>{"Line.Cell"});
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"63"});
  // Exactly the parent and the type. An item without a conversion has no EURange reference, and
  // without events there is neither an event source nor a condition.
  EXPECT_EQ(refs.size(), 2u);
}

// Ids that must not resolve: an unknown name below a known branch and at the first level, an empty
// text, an empty part in the middle, a child below a leaf, a number in namespace 1 without events,
// a namespace that does not exist, an unknown standard number, and an engine name placed in
// namespace 0.
TEST_F(ModelTest, UnknownNodes) {
  NodeHandle h;
  for (const NodeId& id :
       {NodeId::String(1, "Dev.Nothing"), NodeId::String(1, "Nothing"), NodeId::String(1, ""),
        NodeId::String(1, "Dev..I2"), NodeId::String(1, "Dev.I2.X"), NodeId::Numeric(1, 5),
        NodeId::String(2, "Dev"), NodeId::Numeric(0, 999999), NodeId::String(0, "Dev")}) {
    EXPECT_EQ(model.Resolve(id, &h), kBadNodeIdUnknown) << id.text << id.numeric;
  }
}

// Reads each listed attribute from one node of each class, so an attribute that is missing and one
// that is answered by mistake both fail. Exact values are checked afterwards for a few nodes.
TEST_F(ModelTest, AttributesPerNodeClass) {
  // The last entry, 24, is in no row below, so each class has to refuse it with
  // BadAttributeIdInvalid.
  const std::uint32_t all[] = {kAttributeNodeId,
                               kAttributeNodeClass,
                               kAttributeBrowseName,
                               kAttributeDisplayName,
                               kAttributeDescription,
                               kAttributeWriteMask,
                               kAttributeUserWriteMask,
                               kAttributeIsAbstract,
                               kAttributeSymmetric,
                               kAttributeInverseName,
                               kAttributeContainsNoLoops,
                               kAttributeEventNotifier,
                               kAttributeValue,
                               kAttributeDataType,
                               kAttributeValueRank,
                               kAttributeArrayDimensions,
                               kAttributeAccessLevel,
                               kAttributeUserAccessLevel,
                               kAttributeMinimumSamplingInterval,
                               kAttributeHistorizing,
                               kAttributeExecutable,
                               kAttributeUserExecutable,
                               24};
  // The attributes beyond the common seven (1..7) that each class has.
  const struct {
    // A node that stands for its class; the last two rows repeat Object and Variable with engine
    // nodes, which take another path through the model than the standard table.
    NodeId id;
    NodeClass node_class;
    // Attribute ids from 8 up; 1 to 7 are implied for each class. The Dev.I2 row leaves out 13
    // (Value) because the loop skips it for item leaves, while the standard Variable 2255 must
    // answer it.
    std::vector<std::uint32_t> has;
  } rows[] = {
      {NodeId::Numeric(0, 85), NodeClass::kObject, {12}},
      {NodeId::Numeric(0, 2255), NodeClass::kVariable, {13, 14, 15, 16, 17, 18, 19, 20}},
      {NodeId::Numeric(0, 61), NodeClass::kObjectType, {8}},
      {NodeId::Numeric(0, 63), NodeClass::kVariableType, {8, 13, 14, 15, 16}},
      {NodeId::Numeric(0, 35), NodeClass::kReferenceType, {8, 9, 10}},
      {NodeId::Numeric(0, 24), NodeClass::kDataType, {8}},
      {NodeId::Numeric(0, 11492), NodeClass::kMethod, {21, 22}},
      {NodeId::String(1, "Dev"), NodeClass::kObject, {12}},
      {NodeId::String(1, "Dev.I2"), NodeClass::kVariable, {14, 15, 16, 17, 18, 19, 20}},
  };
  for (const auto& row : rows) {
    const NodeHandle h = Node(row.id);
    EXPECT_EQ(NodeModel::ClassOf(h), row.node_class);
    for (const std::uint32_t a : all) {
      // An item's value is read through the engine, not the model.
      if (h.is_item_leaf() && a == kAttributeValue) continue;
      // For "Dev" with the list {12}: attribute 3 is expected because it is at most 7, 12 because
      // it is listed, and 13 must be refused.
      const bool has = a <= 7 || std::find(row.has.begin(), row.has.end(), a) != row.has.end();
      const DataValue v = Attribute(h, a);
      EXPECT_EQ(v.status, has ? kGood : kBadAttributeIdInvalid)
          << row.id.numeric << row.id.text << " attribute " << a;
      // Status and value go together: a refused attribute must not carry a value, and an accepted
      // one must have it even where the value is an empty array, as with ArrayDimensions of a
      // scalar.
      EXPECT_EQ(v.has_value, has) << row.id.numeric << row.id.text << " attribute " << a;
    }
  }
  // The BrowseName carries namespace 1 and just the last part of the item ID, "R8"; the NodeId
  // carries the whole of it, "Dev.R8".
  const NodeHandle dev = Item("Dev.R8");
  EXPECT_EQ(Attribute(dev, kAttributeNodeId).value.elements.at(0),
            VariantElement(NodeId::String(1, "Dev.R8")));
  EXPECT_EQ(Attribute(dev, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{1, "R8"}));
  EXPECT_EQ(Attribute(dev, kAttributeDisplayName).value.elements.at(0),
            VariantElement(LocalizedText{"", "R8"}));
  // The integer has to be spelled with its exact type. A variant compares which alternative it
  // holds before the value, so an unsigned 2 would not be equal. 2 is the class Variable.
  EXPECT_EQ(Attribute(dev, kAttributeNodeClass).value.elements.at(0),
            VariantElement(std::int64_t{2}));
  EXPECT_EQ(Attribute(Node(NodeId::Numeric(0, 35)), kAttributeInverseName).value.elements.at(0),
            VariantElement(LocalizedText{"", "OrganizedBy"}));
}

// Checks how the engine's canonical type and access rights become DataType, ValueRank,
// ArrayDimensions and AccessLevel, with one row for each type of AddTypedItems and two special
// leaves of "Dev".
TEST_F(ModelTest, VariableAttributesFollowTheCanonicalType) {
  const struct {
    const char* id;
    // The numeric id of the data type in namespace 0, such as 1 for Boolean, 4 for Int16 and 11
    // for Double. For an array it is the element's type: Arr is VT_ARRAY | VT_I2 and gives 4, like
    // I2.
    std::uint32_t data_type;
    // -1 for a scalar, 1 for an array of one dimension.
    std::int32_t value_rank;
    // How many entries ArrayDimensions has: one for each dimension, so 1 for Arr and none for a
    // scalar. The lengths in them are not compared.
    std::size_t dimensions;
    // A bit mask: 1 is CurrentRead and 2 is CurrentWrite. Read-write items give 3, the read-only
    // Dev.RO gives 1, and a leaf that is no item gives 0.
    std::uint64_t access;
  } rows[] = {
      {"Line.Cell.Bool", 1, -1, 0, 3},
      {"Line.Cell.I1", 2, -1, 0, 3},
      {"Line.Cell.UI1", 3, -1, 0, 3},
      {"Line.Cell.I2", 4, -1, 0, 3},
      {"Line.Cell.UI2", 5, -1, 0, 3},
      {"Line.Cell.I4", 6, -1, 0, 3},
      {"Line.Cell.UI4", 7, -1, 0, 3},
      {"Line.Cell.R4", 10, -1, 0, 3},
      {"Line.Cell.R8", 11, -1, 0, 3},
      {"Line.Cell.Str", 12, -1, 0, 3},
      {"Line.Cell.Date", 13, -1, 0, 3},
      {"Line.Cell.Arr", 4, 1, 1, 3},
      {"Dev.RO", 4, -1, 0, 1},
      // A leaf that is no item has no type and no access.
      {"Dev.Plain", 24, -1, 0, 0},
  };
  // Both access attributes are compared with the same number, as the model derives the user's
  // access from the item's rights alone. The data type 24 of Dev.Plain is BaseDataType, the
  // standard's way to say that the type is not known.
  for (const auto& row : rows) {
    const NodeHandle h = Item(row.id);
    EXPECT_EQ(Attribute(h, kAttributeDataType).value.elements.at(0),
              VariantElement(NodeId::Numeric(0, row.data_type)))
        << row.id;
    EXPECT_EQ(Attribute(h, kAttributeValueRank).value.elements.at(0),
              VariantElement(std::int64_t{row.value_rank}))
        << row.id;
    EXPECT_EQ(Attribute(h, kAttributeArrayDimensions).value.elements.size(), row.dimensions)
        << row.id;
    EXPECT_EQ(Attribute(h, kAttributeAccessLevel).value.elements.at(0), VariantElement(row.access))
        << row.id;
    EXPECT_EQ(Attribute(h, kAttributeUserAccessLevel).value.elements.at(0),
              VariantElement(row.access))
        << row.id;
  }
}

// Dev.R8 has a conversion (0..200): an AnalogItemType with its EURange; the other leaves not.
TEST_F(ModelTest, ConvertedItemsAreAnalogWithTheirRange) {
  const NodeId range_id = EuRangeNodeId("Dev.R8");
  std::vector<NodeReference> refs;
  ASSERT_EQ(model.References(Item("Dev.R8"), &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"2368"});
  // Parent, type and EURange, in this order. The size is asserted first because back() on an empty
  // vector is undefined.
  ASSERT_EQ(refs.size(), 3u);
  const NodeReference& property = refs.back();
  EXPECT_EQ(property.reference_type, Ns0Id::kHasProperty);
  EXPECT_TRUE(property.forward);
  EXPECT_EQ(property.target, range_id);
  EXPECT_EQ(property.target_class, NodeClass::kVariable);
  // The property has a standard name, hence namespace 0, while the item that owns it is named in
  // namespace 1. The browse path further down has to switch namespaces at the same place.
  EXPECT_EQ(property.browse_name, (QualifiedName{0, "EURange"}));
  EXPECT_EQ(property.display_name.text, "EURange");
  EXPECT_EQ(property.type_definition, NodeId::Numeric(0, Ns0Id::kPropertyType));

  // Listing the folder tells each leaf's type.
  ASSERT_EQ(model.References(Item("Dev"), &refs), kGood);
  // Leaves the parent and type references of "Dev" aside and checks each leaf: a branch's listing
  // must tell an analog leaf from a plain one without a separate call for that leaf.
  for (const NodeReference& r : refs) {
    if (r.reference_type != Ns0Id::kHasComponent) continue;
    EXPECT_EQ(r.type_definition,
              NodeId::Numeric(0, r.target.text == "Dev.R8" ? Ns0Id::kAnalogItemType
                                                           : Ns0Id::kBaseDataVariableType))
        << r.target.text;
  }

  const NodeHandle h = Node(range_id);
  // The handle does hold an item, yet it must not count as an item leaf: a caller reads a leaf's
  // Value through the engine, while the range is answered by the model.
  EXPECT_FALSE(h.is_item_leaf());
  // The id must survive the round trip through the handle, including its ByteString type.
  EXPECT_EQ(NodeModel::IdOf(h), range_id);
  EXPECT_EQ(NodeModel::ClassOf(h), NodeClass::kVariable);
  EXPECT_EQ(Attribute(h, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{0, "EURange"}));
  EXPECT_EQ(Attribute(h, kAttributeDisplayName).value.elements.at(0),
            VariantElement(LocalizedText{"", "EURange"}));
  EXPECT_EQ(Attribute(h, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 884)));
  EXPECT_EQ(Attribute(h, kAttributeValueRank).value.elements.at(0),
            VariantElement(std::int64_t{-1}));
  EXPECT_EQ(Attribute(h, kAttributeAccessLevel).value.elements.at(0),
            VariantElement(std::uint64_t{1}));
  // EventNotifier belongs to Objects; the property is a Variable and refuses it.
  EXPECT_EQ(Attribute(h, kAttributeEventNotifier).status, kBadAttributeIdInvalid);
  const DataValue value = Attribute(h, kAttributeValue);
  // The range travels as a structure inside an ExtensionObject. The type is asserted before
  // std::get, which would throw on another alternative.
  ASSERT_EQ(value.value.type, BuiltinType::kExtensionObject);
  Range range;
  ASSERT_EQ(FromExtensionObject(std::get<ExtensionObject>(value.value.elements.at(0)), &range),
            kGood);
  // Dev.R8 is converted to 0..200, and these are the engineering units' ends, low first.
  EXPECT_EQ(range, (Range{0, 200}));
  ASSERT_EQ(model.References(h, &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kHasProperty, false), std::vector<std::string>{"Dev.R8"});
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"68"});
  EXPECT_EQ(refs.size(), 2u);

  // The item's path and 0:EURange lead to the property.
  SessionManager sessions(ServerLimits{}, 1, rig.clock, [](int) {});
  ViewService view(model, sessions, 10);
  TranslateBrowsePathsToNodeIdsRequest translate;
  BrowsePath path;
  // The path starts at Objects and names one node per element: 1:Dev, 1:R8, 0:EURange.
  path.starting_node = NodeId::Numeric(0, Ns0Id::kObjectsFolder);
  for (const QualifiedName& name :
       {QualifiedName{1, "Dev"}, QualifiedName{1, "R8"}, QualifiedName{0, "EURange"}}) {
    RelativePathElement e;
    e.target_name = name;
    path.relative_path.elements.push_back(e);
  }
  translate.browse_paths.push_back(path);
  // The first path was copied into the request already, so this changes the second one alone.
  // Element 1 is the item: 0:EURange is now looked for under R8NoRange, which has no such
  // property, hence BadNoMatch.
  path.relative_path.elements[1].target_name.name = "R8NoRange";
  translate.browse_paths.push_back(path);
  const auto translated = view.Translate(translate);
  ASSERT_EQ(translated.results.size(), 2u);
  ASSERT_EQ(translated.results[0].targets.size(), 1u);
  EXPECT_EQ(translated.results[0].targets[0].target_id.node_id, range_id);
  EXPECT_EQ(translated.results[1].status_code, kBadNoMatch);

  // Leaves that must stay plain for different reasons: a double without a complete range, an
  // integer item, a leaf that is no item, and a double without a conversion. Being of type R8 is
  // not enough to make an item analog.
  for (const char* plain : {"Dev.R8NoRange", "Dev.I2", "Dev.Plain", "Line.Cell.R8"}) {
    ASSERT_EQ(model.References(Item(plain), &refs), kGood);
    EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"63"})
        << plain;
    EXPECT_TRUE(Targets(refs, Ns0Id::kHasProperty, true).empty()) << plain;
  }
  // Only the ByteString form of an analog item's range names a property.
  NodeId as_text = range_id;
  // The same text as a String identifier asks for an item named "Dev.R8#EURange", since '#' may be
  // part of a node name. No such item exists.
  as_text.type = NodeId::Type::kString;
  NodeId no_suffix = range_id;
  // A ByteString that holds a bare item ID: the item itself is reachable through its String form
  // and not through this one.
  no_suffix.text = "Dev.R8";
  NodeId suffix_only = range_id;
  // What is left in front of the suffix is an empty item ID, which names no node.
  suffix_only.text = "#EURange";
  NodeHandle unknown;
  for (const NodeId& id :
       {EuRangeNodeId("Dev.R8NoRange"), EuRangeNodeId("Dev.Plain"), EuRangeNodeId("Dev"),
        EuRangeNodeId("Dev.Nothing"), as_text, no_suffix, suffix_only}) {
    EXPECT_EQ(model.Resolve(id, &unknown), kBadNodeIdUnknown) << id.text;
  }
}

// Reads the live values of the Server object by their standard numeric ids and compares them with
// the identity, the limits and the clock the fixture gave the model.
TEST_F(ModelTest, ServerObjectValues) {
  // 13 is the Value attribute. Each call resolves and reads again, so a value read after the clock
  // was advanced is a new one.
  const auto value = [&](std::uint32_t id) { return Attribute(Node(NodeId::Numeric(0, id)), 13); };
  // The position in this array is the namespace index clients use in NodeIds. The application URI
  // must come second, because engine nodes carry kItemNamespace, which is 1.
  const DataValue ns = value(2255);
  EXPECT_EQ(ns.value.elements,
            (std::vector<VariantElement>{std::string("http://opcfoundation.org/UA/"),
                                         std::string("urn:calvarin:tolvane35")}));
  EXPECT_EQ(value(2254).value.elements,
            std::vector<VariantElement>{std::string("urn:calvarin:tolvane35")});
  // 0 is the state Running, the same state the decoded status structure has to show below.
  EXPECT_EQ(value(2259).value.elements.at(0), VariantElement(std::int64_t{0}));
  EXPECT_EQ(value(2261).value.elements.at(0), VariantElement(std::string("Tolvane35")));
  EXPECT_EQ(value(2262).value.elements.at(0),
            VariantElement(std::string("urn:calvarin:tolvane35:product")));
  EXPECT_EQ(value(2263).value.elements.at(0), VariantElement(std::string("Calvarin")));
  // 255 is the highest service level the standard defines.
  EXPECT_EQ(value(2267).value.elements.at(0), VariantElement(std::uint64_t{255}));
  EXPECT_EQ(value(2994).value.elements.at(0), VariantElement(false));
  // The fixture passes default ServerLimits, so a default object gives the expected number without
  // repeating it here.
  EXPECT_EQ(value(11705).value.elements.at(0),
            VariantElement(std::uint64_t{ServerLimits{}.max_nodes_per_read}));
  EXPECT_EQ(value(11707).value.elements.at(0),
            VariantElement(std::uint64_t{ServerLimits{}.max_nodes_per_write}));

  // The model took its start time when the fixture was built. Moving the clock separates the
  // current time from it, so the two fields cannot be mixed up unnoticed.
  rig.clock.Advance(5000);
  const DataValue status = value(2256);
  ASSERT_EQ(status.value.type, BuiltinType::kExtensionObject);
  ServerStatusDataType decoded;
  ASSERT_EQ(FromExtensionObject(std::get<ExtensionObject>(status.value.elements.at(0)), &decoded),
            kGood);
  EXPECT_EQ(decoded.state, kServerStateRunning);
  EXPECT_EQ(decoded.start_time, model.start_time());
  // DateTime counts units of 100 ns, so one millisecond is 10000 of them and 5000 ms are
  // 50,000,000.
  EXPECT_EQ(decoded.current_time, model.start_time() + 5000 * 10000);
  EXPECT_EQ(decoded.build_info.product_name, "Tolvane35");
  EXPECT_EQ(decoded.build_info.software_version, "1.2.3");
}

// A reload replaces or removes nodes: a cached node is looked up again after kRecheckMs, and a
// removed one answers BadNodeIdUnknown instead of its old definition.
TEST_F(ModelTest, ReloadedNodesAreLookedUpAgain) {
  // Both handles are taken before the reload; "Dev" serves at the end to show what References does
  // with a handle whose branch is gone.
  const NodeHandle dev = Item("Dev");
  const NodeHandle before = Item("Line.Cell.I2");
  // This first read also makes the node ask the engine for its properties, which it then keeps.
  // The second read of `before`, after the reload, is answered from them.
  EXPECT_EQ(Attribute(before, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 4)));

  // Plays a reload: "Dev" disappears, "Line" comes back as a new node of the same name, and
  // "Line.Cell" changes from a branch to a leaf.
  rig.space.RemoveAllChildren();
  // Written with its namespace because the fixture's method Node hides the engine's type of that
  // name inside a test.
  auto line = std::make_shared<t35::Node>(NodeKind::kBranch);
  line->set_name(u"Line");
  rig.space.AddChildBranch(*rig.space.root(), line);
  auto leaf = std::make_shared<ItemLeaf>(Definition(VT_R8, kAccessReadable));
  leaf->set_name(u"Cell");
  rig.space.AddChildLeaf(*line, leaf);

  // Within the recheck time the cache answers; the handle taken before stays usable.
  NodeHandle h;
  // No time has passed since the node was cached, so the old answer is expected here although the
  // engine no longer has the item.
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell.I2"), &h), kGood);
  EXPECT_EQ(Attribute(before, kAttributeDataType).status, kGood);

  // Exactly kRecheckMs, not one millisecond more: an entry of that age must already be looked up
  // again.
  rig.clock.Advance(NodeModel::kRecheckMs);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell.I2"), &h), kBadNodeIdUnknown);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell"), &h), kGood);
  // The id is the one the branch had before, so this proves that the cached branch was replaced by
  // the new definition and not merely kept or dropped.
  EXPECT_FALSE(h.item->branch);
  // 11 is Double, from the VT_R8 of the new leaf.
  EXPECT_EQ(Attribute(h, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 11)));
  // Browsing a branch handle taken before the reload finds the branch gone.
  std::vector<NodeReference> refs;
  EXPECT_EQ(model.References(dev, &refs), kBadNodeIdUnknown);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Dev"), &h), kBadNodeIdUnknown);
}

// Uses more nodes than the cache may hold and checks that the answers stay right. "Dev" alone has
// eight leaves, so looking up a single one of them, which refreshes its siblings too, already goes
// beyond three.
TEST_F(ModelTest, CacheIsBounded) {
  NodeModelOptions options;
  options.max_cached_nodes = 3;
  NodeModel small(*rig.server, Identity(), ServerLimits{}, rig.clock, options);
  NodeHandle h;
  // Dev.I2 comes first and again last, after the lookups in between had a chance to push it out;
  // whether it is still cached must make no difference to the answer.
  for (const char* id : {"Dev.I2", "Dev.R8", "Dev.RO", "Dev.Text", "Line.Cell.I2", "Dev.I2"}) {
    EXPECT_EQ(small.Resolve(NodeId::String(1, id), &h), kGood) << id;
    EXPECT_EQ(h.item->id, id);
  }
}

// --- Events ---

constexpr std::uint32_t kLimitCategory = 0xEC000100;
// A category's id is also the number of its own event type's NodeId in namespace 1, which is why
// OwnTypesAndFields expects these constants, printed in decimal, among the reference targets.
constexpr std::uint32_t kDigitalCategory = 0xEC000101;
constexpr std::uint32_t kMessageCategory = 0xEC000007;
// Attribute ids are shared between categories while the type is set for each one: kCv is a VT_R8
// in the limit category and a VT_BOOL in the digital one.
constexpr std::uint32_t kCv = 0xEA000002;
constexpr std::uint32_t kNormalState = 0xEA000008;
constexpr std::uint32_t kAckComment = 0xEA000000;
// The event server takes names in UTF-16; the NodeIds below spell the same names in UTF-8.
constexpr char16_t kLimitExceeded[] = u"LIMIT_EXCEEDED";
constexpr char16_t kDigitalException[] = u"DIGITAL_EXCEPTION";

// Writes the identifier out by hand so that the tests pin its form: source "Line.Cell.R8" and
// condition "LIMIT_EXCEEDED" give the ByteString "Line.Cell.R8#LIMIT_EXCEEDED" in namespace 1.
// Empty parts are accepted, which UnknownEventNodes uses.
NodeId Condition(const std::string& source, const std::string& condition) {
  NodeId id;
  id.ns = kItemNamespace;
  id.type = NodeId::Type::kByteString;
  id.text = source;
  id.text.push_back('#');
  id.text.append(condition);
  return id;
}
// Extends the condition's identifier, as in "Line.Cell.Bool#DIGITAL_EXCEPTION#NormalState". It
// does not check that the condition is one with a normal state.
NodeId NormalState(const std::string& source, const std::string& condition) {
  NodeId id = Condition(source, condition);
  id.text.append("#NormalState");
  return id;
}
// Turns an id into the form that Targets returns, for comparison in the tables of expected
// targets.
std::string Text(const NodeId& id) { return id.text; }

// The model's tree with an event server: a limit and a digital category, the sources
// Line.Cell.R8 (a limit condition) and Line.Cell.Bool (a digital one) placed as the alarm
// manager places them. "Line" holds no source itself but its area does ("Line.Cell"); "Dev"
// holds none.
struct EventModelTest : ModelTest {
  // The steps build on each other: condition names refer to registered categories, conditions
  // belong to placed sources, and the catalog is made from an event server that already has its
  // categories. AttachEvents comes last but still before the first request, as the model demands.
  EventModelTest() {
    const EventCategory categories[] = {
        {kLimitCategory,
         u"Limit",
         kConditionEvent,
         {{kCv, u"CV", VT_R8}, {kAckComment, std::u16string(kAckCommentName), VT_BSTR}}},
        {kDigitalCategory,
         u"Digital",
         kConditionEvent,
         {{kNormalState, u"NORMAL STATE", VT_BOOL}, {kCv, u"CV", VT_BOOL}}},
        {kMessageCategory, u"System Message", kSimpleEvent, {}}};
    // The constructor uses EXPECT throughout, because a fatal ASSERT returns from the function in
    // a way a constructor does not allow. Place is a void method and can use ASSERT.
    for (const EventCategory& c : categories) EXPECT_EQ(events.RegisterCategory(c), S_OK);
    EXPECT_EQ(events.RegisterConditionName(kLimitExceeded, {u"LO_LO", u"LO", u"HI", u"HI_HI"},
                                           kLimitCategory),
              S_OK);
    EXPECT_EQ(events.RegisterConditionName(kDigitalException, {}, kDigitalCategory), S_OK);
    // R8 is placed before Bool, the reverse of their order in the tree, so a listing in the event
    // server's order can be told from one in the engine's order.
    Place(u"Line.Cell.R8");
    Place(u"Line.Cell.Bool");
    limit = Create(u"Line.Cell.R8", kLimitExceeded, categories[0]);
    digital = Create(u"Line.Cell.Bool", kDigitalException, categories[1]);
    catalog = std::make_unique<EventCatalog>(events);
    model.AttachEvents(events, *catalog);
  }
  // The body of a destructor runs before the members are destroyed, so the event server is shut
  // down while its pool, its timers and the conditions still exist.
  ~EventModelTest() override { events.Shutdown(); }

  // Places the source `item_id` as the alarm manager does: the source is the item ID joined
  // from its path, its area the names of the branches above it.
  void Place(const std::u16string& item_id) {
    // The nodes from the first-level branch down to the leaf: three of them for Line.Cell.R8.
    ItemPath path;
    ASSERT_EQ(rig.space.Resolve(item_id, &path), S_OK);
    std::vector<std::u16string> area;
    std::u16string qualified;
    // Stops before the last node, the leaf itself. For Line.Cell.R8 it runs for 0 and 1 and gives
    // the area {Line, Cell} and the name "Line.Cell". Adding 1 on the left avoids size() - 1,
    // which would wrap around for an empty path.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      area.push_back(path[i]->name());
      if (i != 0) qualified.push_back(u'.');
      qualified += path[i]->name();
    }
    // What the model relies on: the area's qualified name is the parent branch's item ID.
    EXPECT_EQ(qualified, AddressSpace::JoinItemId(ItemPath(path.begin(), path.end() - 1)));
    ASSERT_EQ(events.AddSource(AddressSpace::JoinItemId(path), area), S_OK);
  }
  // The name has to be registered before this is called. The category set here decides which own
  // event type the condition's node shows as its type definition.
  std::shared_ptr<EventCondition> Create(const std::u16string& source, const std::u16string& name,
                                         const EventCategory& category) {
    std::shared_ptr<EventCondition> c;
    EXPECT_EQ(events.FindOrCreateCondition(source, name, &c), S_OK);
    EXPECT_EQ(c->SetCategory(category), S_OK);
    return c;
  }

  // The pool and the timers are declared above the event server because it takes both in its
  // constructor; destruction in reverse order then removes the server first.
  TaskPool pool{1};
  TimerQueue timers;
  EventServer events{pool, timers, rig.clock, u"%s"};
  // A pointer, because the catalog can be built only after the constructor has registered the
  // categories, which is later than member initialisation.
  std::unique_ptr<EventCatalog> catalog;
  std::shared_ptr<EventCondition> limit;
  // Kept so that NormalStateValue can change the condition's attributes behind a handle the model
  // has already resolved.
  std::shared_ptr<EventCondition> digital;
};

// Checks which nodes offer events: the Server object and branches with an event source somewhere
// below them. A source itself is a Variable and has no such attribute at all, which is not the
// same as the value 0.
TEST_F(EventModelTest, EventNotifierPerNodeKind) {
  const struct {
    NodeId id;
    std::uint64_t notifier;  // or, with `status`, none
    // A status other than Good ends the check of that row, and its `notifier` is then not looked
    // at.
    StatusCode status;
  } rows[] = {
      {NodeId::Numeric(0, 2253), 1, kGood},  // the Server object keeps its own
      {NodeId::Numeric(0, 85), 0, kGood},
      {NodeId::String(1, "Line"), 1, kGood},  // a branch below holds sources
      {NodeId::String(1, "Line.Cell"), 1, kGood},
      {NodeId::String(1, "Dev"), 0, kGood},
      {Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), 0, kGood},
      {NodeId::String(1, "Line.Cell.R8"), 0, kBadAttributeIdInvalid},
  };
  for (const auto& row : rows) {
    const DataValue v = Attribute(Node(row.id), kAttributeEventNotifier);
    EXPECT_EQ(v.status, row.status) << row.id.text << row.id.numeric;
    if (row.status != kGood) continue;
    ASSERT_EQ(v.value.type, BuiltinType::kByte) << row.id.text << row.id.numeric;
    EXPECT_EQ(v.value.elements.at(0), VariantElement(row.notifier))
        << row.id.text << row.id.numeric;
  }

  // Without AttachEvents nothing of it shows.
  NodeModel plain(*rig.server, Identity(), ServerLimits{}, rig.clock);
  // The same address space through a second model that never gets AttachEvents: the branch is no
  // notifier, the condition's id is unknown, and the source is left with its parent and its type.
  NodeHandle h;
  ASSERT_EQ(plain.Resolve(NodeId::String(1, "Line"), &h), kGood);
  EXPECT_EQ(plain.ReadAttribute(h, kAttributeEventNotifier).value.elements.at(0),
            VariantElement(std::uint64_t{0}));
  EXPECT_EQ(plain.Resolve(Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), &h), kBadNodeIdUnknown);
  std::vector<NodeReference> refs;
  ASSERT_EQ(plain.Resolve(NodeId::String(1, "Line.Cell.R8"), &h), kGood);
  ASSERT_EQ(plain.References(h, &refs), kGood);
  EXPECT_EQ(refs.size(), 2u);
}

// Most links are checked from both ends, such as the Server object to "Line" and "Line" back to
// 2253. "Dev" and Line.Cell.I2 stand for a branch and an item that no event source touches and
// must show no event references.
TEST_F(EventModelTest, EventReferencesBothWays) {
  constexpr std::uint32_t kHasNotifier = EventNs0::kHasNotifier;
  constexpr std::uint32_t kHasEventSource = EventNs0::kHasEventSource;
  constexpr std::uint32_t kHasCondition = EventNs0::kHasCondition;
  const std::string r8_limit = Text(Condition("Line.Cell.R8", "LIMIT_EXCEEDED"));
  const std::string bool_digital = Text(Condition("Line.Cell.Bool", "DIGITAL_EXCEPTION"));
  using Ids = std::vector<std::string>;
  // One row is one reference type in one direction on one node. An empty list is a statement too:
  // "Line" is a notifier but holds no source directly, so it has no HasEventSource.
  const struct {
    NodeId node;
    std::uint32_t type;
    bool forward;
    // In the order the model must give them. The sources of Line.Cell are listed as the leaves
    // stand in the tree, Bool before R8, although R8 was placed first.
    Ids targets;
  } rows[] = {
      {NodeId::Numeric(0, 2253), kHasNotifier, true, {"Line"}},
      {NodeId::String(1, "Line"), kHasNotifier, false, {"2253"}},
      {NodeId::String(1, "Line"), kHasNotifier, true, {"Line.Cell"}},
      {NodeId::String(1, "Line"), kHasEventSource, true, {}},
      {NodeId::String(1, "Line"), Ns0Id::kOrganizes, true, {"Line.Cell"}},
      {NodeId::String(1, "Line.Cell"), kHasNotifier, false, {"Line"}},
      {NodeId::String(1, "Line.Cell"), kHasNotifier, true, {}},
      {NodeId::String(1, "Line.Cell"), kHasEventSource, true, {"Line.Cell.Bool", "Line.Cell.R8"}},
      {NodeId::String(1, "Dev"), kHasNotifier, false, {}},
      {NodeId::String(1, "Dev"), kHasNotifier, true, {}},
      {NodeId::String(1, "Dev"), kHasEventSource, true, {}},
      {NodeId::String(1, "Line.Cell.R8"), kHasEventSource, false, {"Line.Cell"}},
      {NodeId::String(1, "Line.Cell.R8"), kHasCondition, true, {r8_limit}},
      {NodeId::String(1, "Line.Cell.Bool"), kHasCondition, true, {bool_digital}},
      {NodeId::String(1, "Line.Cell.I2"), kHasEventSource, false, {}},
      {NodeId::String(1, "Line.Cell.I2"), kHasCondition, true, {}},
      {Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), kHasCondition, false, {"Line.Cell.R8"}},
      {Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), Ns0Id::kHasComponent, true, {"9111", "9029"}},
  };
  for (const auto& row : rows) {
    std::vector<NodeReference> refs;
    ASSERT_EQ(model.References(Node(row.node), &refs), kGood);
    EXPECT_EQ(Targets(refs, row.type, row.forward), row.targets)
        << row.node.text << row.node.numeric << " type " << row.type << " forward " << row.forward;
  }

  // What a browse shows of the targets.
  std::vector<NodeReference> refs;
  ASSERT_EQ(model.References(Item("Line.Cell.R8"), &refs), kGood);
  // Conditions are listed after the item's other references, and this item has a single one, so it
  // is the last entry.
  const NodeReference& condition = refs.back();
  EXPECT_EQ(condition.reference_type, kHasCondition);
  EXPECT_EQ(condition.target, Condition("Line.Cell.R8", "LIMIT_EXCEEDED"));
  EXPECT_EQ(condition.target_class, NodeClass::kObject);
  EXPECT_EQ(condition.browse_name, (QualifiedName{1, "LIMIT_EXCEEDED"}));
  EXPECT_EQ(condition.display_name.text, "LIMIT_EXCEEDED");
  ASSERT_EQ(model.References(Node(Condition("Line.Cell.R8", "LIMIT_EXCEEDED")), &refs), kGood);
  // The methods are the shared standard nodes of namespace 0, not copies for each condition, so
  // their names are in namespace 0 as well.
  for (const NodeReference& r : refs) {
    if (r.reference_type != Ns0Id::kHasComponent) continue;
    EXPECT_EQ(r.target_class, NodeClass::kMethod);
    EXPECT_EQ(r.browse_name.ns, 0);
  }
  EXPECT_EQ(Targets(refs, Ns0Id::kHasComponent, true), (Ids{"9111", "9029"}));

  // The condition node itself.
  const NodeHandle h = Node(Condition("Line.Cell.R8", "LIMIT_EXCEEDED"));
  EXPECT_FALSE(h.is_item_leaf());
  EXPECT_EQ(NodeModel::ClassOf(h), NodeClass::kObject);
  EXPECT_EQ(NodeModel::IdOf(h), Condition("Line.Cell.R8", "LIMIT_EXCEEDED"));
  EXPECT_EQ(Attribute(h, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{1, "LIMIT_EXCEEDED"}));
  EXPECT_EQ(Attribute(h, kAttributeDisplayName).value.elements.at(0),
            VariantElement(LocalizedText{"", "LIMIT_EXCEEDED"}));
  // A condition is an Object, so it has no Value.
  EXPECT_EQ(Attribute(h, kAttributeValue).status, kBadAttributeIdInvalid);
  // Sources compare as item IDs do (without case by default): the event server's spelling
  // names the node.
  ASSERT_FALSE(NamesCaseSensitive());
  // The source is found despite the other case, and the handle reports the event server's
  // spelling, so different spellings lead to one id.
  EXPECT_EQ(NodeModel::IdOf(Node(Condition("line.CELL.r8", "LIMIT_EXCEEDED"))),
            Condition("Line.Cell.R8", "LIMIT_EXCEEDED"));
}

// The index of conditions follows the event server within kRecheckMs, and is bounded.
TEST_F(EventModelTest, ConditionIndexIsRefreshedAndBounded) {
  std::vector<NodeReference> refs;
  // This first call builds the index. The condition created next is not in it until it is rebuilt.
  ASSERT_EQ(model.References(Item("Line.Cell.R8"), &refs), kGood);
  ASSERT_EQ(Targets(refs, EventNs0::kHasCondition, true).size(), 1u);
  std::shared_ptr<EventCondition> second;
  ASSERT_EQ(events.FindOrCreateCondition(u"Line.Cell.R8", kDigitalException, &second), S_OK);
  // The new condition resolves at once, and joins its source's references after kRecheckMs.
  Node(Condition("Line.Cell.R8", "DIGITAL_EXCEPTION"));
  // As with cached nodes, an age of exactly kRecheckMs must be enough for a rebuild.
  rig.clock.Advance(NodeModel::kRecheckMs);
  ASSERT_EQ(model.References(Item("Line.Cell.R8"), &refs), kGood);
  EXPECT_EQ(Targets(refs, EventNs0::kHasCondition, true),
            (std::vector<std::string>{Text(Condition("Line.Cell.R8", "LIMIT_EXCEEDED")),
                                      Text(Condition("Line.Cell.R8", "DIGITAL_EXCEPTION"))}));

  NodeModelOptions options;
  // By now three conditions exist, two on R8 and one on Bool, and the index may take one.
  options.max_indexed_conditions = 1;
  NodeModel small(*rig.server, Identity(), ServerLimits{}, rig.clock, options);
  small.AttachEvents(events, *catalog);
  // Summed over both sources because the test does not settle which condition gets the single
  // place, just that one in total is listed.
  std::size_t listed = 0;
  for (const char* source : {"Line.Cell.R8", "Line.Cell.Bool"}) {
    NodeHandle h;
    ASSERT_EQ(small.Resolve(NodeId::String(1, source), &h), kGood);
    ASSERT_EQ(small.References(h, &refs), kGood);
    listed += Targets(refs, EventNs0::kHasCondition, true).size();
  }
  EXPECT_EQ(listed, 1u);
}

// Event ids that look right in part but name nothing, to show that the model checks each part and
// does not answer from the form of the id alone.
TEST_F(EventModelTest, UnknownEventNodes) {
  // A Guid in the item namespace that carries the limit category's id but matches no field of that
  // category's own type.
  NodeId guid;
  guid.ns = kItemNamespace;
  guid.type = NodeId::Type::kGuid;
  guid.guid.data1 = kLimitCategory;
  guid.guid.data2 = 2;
  guid.guid.data4 = {0xEA, 0, 0, 0x7F, 0, 0, 0, 0};
  // The right text in another namespace.
  NodeId condition_in_ns2 = Condition("Line.Cell.R8", "LIMIT_EXCEEDED");
  condition_in_ns2.ns = 2;
  // As a String the same text is taken as an item ID, and the engine has no item of that name.
  NodeId condition_as_text = Condition("Line.Cell.R8", "LIMIT_EXCEEDED");
  condition_as_text.type = NodeId::Type::kString;
  NodeHandle h;
  // Among the cases: a condition name the source does not have, an existing item that is no
  // source, an unknown source, each part left empty, and numbers that belong to no own event type.
  for (const NodeId& id :
       {Condition("Line.Cell.R8", "NO_SUCH"), Condition("Line.Cell.I2", "LIMIT_EXCEEDED"),
        Condition("Nothing", "LIMIT_EXCEEDED"), Condition("", "LIMIT_EXCEEDED"),
        Condition("Line.Cell.R8", ""), condition_in_ns2, condition_as_text,
        // A limit alarm has no NormalState.
        NormalState("Line.Cell.R8", "LIMIT_EXCEEDED"), NormalState("Nothing", "DIGITAL_EXCEPTION"),
        // "#EURange" of an item that is not analog, and no condition of that name.
        EuRangeNodeId("Line.Cell.R8"), guid, NodeId::Numeric(1, kLimitCategory + 7),
        NodeId::Numeric(1, 0)}) {
    EXPECT_EQ(model.Resolve(id, &h), kBadNodeIdUnknown) << id.text << id.numeric;
  }
  // The EURange of an analog item still resolves with events attached.
  EXPECT_EQ(model.Resolve(EuRangeNodeId("Dev.R8"), &h), kGood);
  // Shows that the id was taken as the property of the item, not as a condition named "EURange" on
  // it.
  EXPECT_TRUE(h.eu_range);
}

// The condition and "0:Acknowledge" lead to the standard method; a branch that both organises
// and notifies its child is one target.
TEST_F(EventModelTest, TranslateBrowsePaths) {
  SessionManager sessions(ServerLimits{}, 1, rig.clock, [](int) {});
  ViewService view(model, sessions, 10);
  // Builds a forward path with one element for each name. The arguments are taken by value so that
  // they can be moved into the request.
  const auto path = [](NodeId start, std::vector<QualifiedName> names) {
    BrowsePath p;
    p.starting_node = std::move(start);
    for (QualifiedName& name : names) {
      RelativePathElement e;
      e.target_name = std::move(name);
      p.relative_path.elements.push_back(std::move(e));
    }
    return p;
  };
  TranslateBrowsePathsToNodeIdsRequest request;
  request.browse_paths = {
      path(Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), {{0, "Acknowledge"}}),
      path(Condition("Line.Cell.Bool", "DIGITAL_EXCEPTION"), {{0, "AddComment"}}),
      path(NodeId::Numeric(0, Ns0Id::kObjectsFolder), {{1, "Line"}, {1, "Cell"}, {1, "R8"}}),
      path(NodeId::Numeric(0, 2253), {{1, "Line"}}),
  };
  const auto translated = view.Translate(request);
  // In the order of the paths in the request, since results are matched to them by position.
  const NodeId expected[] = {NodeId::Numeric(0, 9111), NodeId::Numeric(0, 9029),
                             NodeId::String(1, "Line.Cell.R8"), NodeId::String(1, "Line")};
  ASSERT_EQ(translated.results.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(translated.results[i].status_code, kGood) << i;
    // Exactly one target: "Line" is reached from the Server object by HasNotifier, and on the way
    // to R8 "Cell" is reached by both Organizes and HasNotifier, which must not yield R8 twice.
    ASSERT_EQ(translated.results[i].targets.size(), 1u) << i;
    EXPECT_EQ(translated.results[i].targets[0].target_id.node_id, expected[i]) << i;
  }
}

// The own types and their fields in the type tree, the NormalState of an off-normal alarm:
// these come from the catalog.
TEST_F(EventModelTest, OwnTypesAndFields) {
  // The expected ids are taken from the catalog the model uses, so the test compares the two and
  // does not repeat how the catalog forms its ids.
  const OwnEventType* limit_type = catalog->TypeOfCategory(kLimitCategory);
  const OwnEventType* digital_type = catalog->TypeOfCategory(kDigitalCategory);
  ASSERT_NE(limit_type, nullptr);
  ASSERT_NE(digital_type, nullptr);
  // back() on an empty vector is undefined, so this is asserted first.
  ASSERT_FALSE(digital_type->fields.empty());
  const OwnEventField& field = digital_type->fields.back();
  const std::string limit_id = std::to_string(kLimitCategory);
  const std::string digital_id = std::to_string(kDigitalCategory);
  using Ids = std::vector<std::string>;
  // A base type lists its own subtypes after the standard ones.
  const struct {
    // The namespace-0 type the own types hang from. BaseEventType has no own subtypes here: a base
    // lists its direct subtypes, not those further down, such as the three own types.
    std::uint32_t base;
    Ids own;
  } bases[] = {
      {EventNs0::kOffNormalAlarmType, {digital_id}},
      {EventNs0::kExclusiveLimitAlarmType, {limit_id}},
      {EventNs0::kSystemEventType, {std::to_string(kMessageCategory)}},
      {EventNs0::kBaseEventType, {}},
  };
  for (const auto& row : bases) {
    std::vector<NodeReference> refs;
    ASSERT_EQ(model.References(Node(NodeId::Numeric(0, row.base)), &refs), kGood);
    // The standard subtypes are read from the namespace-0 table, so the expectation is that
    // table's list followed by the own types, whatever the table holds.
    Ids standard;
    for (const Ns0Reference& r : Ns0References(*FindNs0Node(row.base))) {
      if (r.reference_type == EventNs0::kHasSubtype && r.forward) {
        standard.push_back(std::to_string(r.target));
      }
    }
    Ids expected = standard;
    expected.insert(expected.end(), row.own.begin(), row.own.end());
    EXPECT_EQ(Targets(refs, EventNs0::kHasSubtype, true), expected) << row.base;
  }
  // Looks at the links from the other end: own types name their base (10637 is OffNormalAlarmType,
  // 9341 ExclusiveLimitAlarmType), fields name their type, and conditions name the own type of
  // their category. The digital condition alone has a third component, its NormalState.
  const struct {
    NodeId node;
    std::uint32_t type;
    bool forward;
    Ids targets;
  } rows[] = {
      {digital_type->node_id, EventNs0::kHasSubtype, false, {"10637"}},
      {limit_type->node_id, EventNs0::kHasSubtype, false, {"9341"}},
      {field.node_id, Ns0Id::kHasProperty, false, {digital_id}},
      {field.node_id, Ns0Id::kHasTypeDefinition, true, {"68"}},
      {Condition("Line.Cell.R8", "LIMIT_EXCEEDED"), Ns0Id::kHasTypeDefinition, true, {limit_id}},
      {Condition("Line.Cell.Bool", "DIGITAL_EXCEPTION"),
       Ns0Id::kHasTypeDefinition,
       true,
       {digital_id}},
      {Condition("Line.Cell.Bool", "DIGITAL_EXCEPTION"),
       Ns0Id::kHasComponent,
       true,
       {"9111", "9029", Text(NormalState("Line.Cell.Bool", "DIGITAL_EXCEPTION"))}},
      {NormalState("Line.Cell.Bool", "DIGITAL_EXCEPTION"),
       Ns0Id::kHasComponent,
       false,
       {Text(Condition("Line.Cell.Bool", "DIGITAL_EXCEPTION"))}},
      {NormalState("Line.Cell.Bool", "DIGITAL_EXCEPTION"), Ns0Id::kHasTypeDefinition, true, {"63"}},
  };
  for (const auto& row : rows) {
    std::vector<NodeReference> refs;
    ASSERT_EQ(model.References(Node(row.node), &refs), kGood);
    EXPECT_EQ(Targets(refs, row.type, row.forward), row.targets)
        << row.node.text << row.node.numeric << " type " << row.type << " forward " << row.forward;
  }
  // A type's fields, in the catalog's order (Guid ids).
  std::vector<NodeReference> refs;
  ASSERT_EQ(model.References(Node(digital_type->node_id), &refs), kGood);
  // Collected as whole NodeIds: fields have Guid ids, which Targets would reduce to their text and
  // so could not tell apart.
  std::vector<NodeId> fields;
  for (const NodeReference& r : refs) {
    if (r.reference_type == Ns0Id::kHasProperty && r.forward) fields.push_back(r.target);
  }
  std::vector<NodeId> expected;
  for (const OwnEventField& f : digital_type->fields) expected.push_back(f.node_id);
  EXPECT_EQ(fields, expected);
  // Fields come last in a type's references, so the last entry must be the field taken from the
  // back of the catalog's list.
  ASSERT_EQ(refs.back().target, field.node_id);
  EXPECT_EQ(refs.back().browse_name, field.browse_name);
  EXPECT_EQ(refs.back().target_class, NodeClass::kVariable);
  EXPECT_EQ(refs.back().type_definition, NodeId::Numeric(0, Ns0Id::kPropertyType));

  // Attributes per class: the type, a field, the NormalState.
  const NodeHandle type = Node(digital_type->node_id);
  EXPECT_EQ(NodeModel::ClassOf(type), NodeClass::kObjectType);
  // Own types are concrete, as conditions use them directly as their type definition.
  EXPECT_EQ(Attribute(type, kAttributeIsAbstract).value.elements.at(0), VariantElement(false));
  EXPECT_EQ(Attribute(type, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{1, "Digital"}));
  EXPECT_EQ(Attribute(type, kAttributeEventNotifier).status, kBadAttributeIdInvalid);
  const NodeHandle f = Node(field.node_id);
  EXPECT_FALSE(f.is_item_leaf());
  EXPECT_EQ(NodeModel::ClassOf(f), NodeClass::kVariable);
  EXPECT_EQ(NodeModel::IdOf(f), field.node_id);
  EXPECT_EQ(Attribute(f, kAttributeBrowseName).value.elements.at(0),
            VariantElement(field.browse_name));
  // The data type comes from the catalog's field, while the rank of -1 and the read-only access
  // below are the same for fields of any type.
  EXPECT_EQ(Attribute(f, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, field.data_type)));
  EXPECT_EQ(Attribute(f, kAttributeValueRank).value.elements.at(0),
            VariantElement(std::int64_t{-1}));
  EXPECT_EQ(Attribute(f, kAttributeAccessLevel).value.elements.at(0),
            VariantElement(std::uint64_t{1}));
  // A field of a type only declares what an event carries, so its value is null: the status is
  // Good and there are no elements. That differs from a refused attribute, which has a bad status.
  const DataValue null_value = Attribute(f, kAttributeValue);
  EXPECT_EQ(null_value.status, kGood);
  EXPECT_TRUE(null_value.value.elements.empty());
}

// The NormalState variable reads the condition's "NORMAL STATE" attribute as it is now.
TEST_F(EventModelTest, NormalStateValue) {
  // Resolved once, before the condition has any attribute. The reads below go through this same
  // handle, so the value cannot have been stored when it was resolved.
  const NodeHandle h = Node(NormalState("Line.Cell.Bool", "DIGITAL_EXCEPTION"));
  EXPECT_FALSE(h.is_item_leaf());
  EXPECT_EQ(NodeModel::ClassOf(h), NodeClass::kVariable);
  EXPECT_EQ(NodeModel::IdOf(h), NormalState("Line.Cell.Bool", "DIGITAL_EXCEPTION"));
  EXPECT_EQ(Attribute(h, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{1, "NormalState"}));
  // 1 is Boolean.
  EXPECT_EQ(Attribute(h, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 1)));
  EXPECT_EQ(Attribute(h, kAttributeAccessLevel).value.elements.at(0),
            VariantElement(std::uint64_t{1}));
  EXPECT_EQ(Attribute(h, kAttributeEventNotifier).status, kBadAttributeIdInvalid);
  // Null until the condition holds the attribute.
  EXPECT_TRUE(Attribute(h, kAttributeValue).value.elements.empty());
  // Both values are tried, so a constant answer would fail in one of the rounds.
  for (const bool normal : {true, false}) {
    ASSERT_EQ(digital->SetAttribute(kNormalState, t35::Variant::Bool(normal)), S_OK);
    // The other Boolean attribute gets the opposite value, so a model that read the wrong one
    // would be caught.
    ASSERT_EQ(digital->SetAttribute(kCv, t35::Variant::Bool(!normal)), S_OK);
    const DataValue v = Attribute(h, kAttributeValue);
    EXPECT_EQ(v.status, kGood);
    ASSERT_EQ(v.value.type, BuiltinType::kBoolean);
    EXPECT_EQ(v.value.elements.at(0), VariantElement(normal));
  }
}

}  // namespace
}  // namespace t35::ua
