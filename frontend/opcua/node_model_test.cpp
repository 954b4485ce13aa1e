#include "frontend/opcua/node_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/opcua/session_manager.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_structures.h"
#include "frontend/opcua/view_service.h"
#include "toolkit/da_test_support.h"

namespace t35::ua {
namespace {

using t35::testing::DaRig;
using t35::testing::Definition;
using t35::testing::ItemLeaf;
using t35::testing::kReadWrite;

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
  auto line = std::make_shared<Node>(NodeKind::kBranch);
  line->set_name(u"Line");
  space.AddChildBranch(*space.root(), line);
  auto cell = std::make_shared<Node>(NodeKind::kBranch);
  cell->set_name(u"Cell");
  space.AddChildBranch(*line, cell);
  const struct {
    const char16_t* name;
    VarType type;
  } items[] = {{u"Bool", VT_BOOL}, {u"I1", VT_I1},     {u"UI1", VT_UI1},
               {u"I2", VT_I2},     {u"UI2", VT_UI2},   {u"I4", VT_I4},
               {u"UI4", VT_UI4},   {u"R4", VT_R4},     {u"R8", VT_R8},
               {u"Str", VT_BSTR},  {u"Date", VT_DATE}, {u"Arr", VT_ARRAY | VT_I2}};
  for (const auto& item : items) {
    auto leaf = std::make_shared<ItemLeaf>(Definition(item.type, kReadWrite));
    leaf->set_name(item.name);
    space.AddChildLeaf(*cell, leaf);
  }
}

struct ModelTest : ::testing::Test {
  ModelTest() { AddTypedItems(rig.space); }
  NodeHandle Node(const NodeId& id) {
    NodeHandle h;
    EXPECT_EQ(model.Resolve(id, &h), kGood);
    return h;
  }
  NodeHandle Item(const std::string& id) { return Node(NodeId::String(1, id)); }
  DataValue Attribute(const NodeHandle& h, std::uint32_t attribute) {
    return model.ReadAttribute(h, attribute);
  }

  DaRig rig;
  NodeModel model{*rig.server, Identity(), ServerLimits{}, rig.clock};
};

std::vector<std::string> Targets(const std::vector<NodeReference>& refs, std::uint32_t type,
                                 bool forward) {
  std::vector<std::string> out;
  for (const NodeReference& r : refs) {
    if (r.reference_type != type || r.forward != forward) continue;
    out.push_back(r.target.type == NodeId::Type::kString ? r.target.text
                                                         : std::to_string(r.target.numeric));
  }
  return out;
}

TEST_F(ModelTest, BrowsesTheEngineTreeUnderObjects) {
  std::vector<NodeReference> refs;
  ASSERT_EQ(model.References(Node(NodeId::Numeric(0, Ns0Id::kObjectsFolder)), &refs), kGood);
  const auto organized = Targets(refs, Ns0Id::kOrganizes, true);
  // The Server object is organised too; the engine's first level follows, in the toolkit's order.
  ASSERT_GE(organized.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(organized.end() - 2, organized.end()),
            (std::vector<std::string>{"Dev", "Line"}));

  ASSERT_EQ(model.References(Item("Line"), &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kOrganizes, false), std::vector<std::string>{"85"});
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"61"});
  EXPECT_EQ(Targets(refs, Ns0Id::kOrganizes, true), std::vector<std::string>{"Line.Cell"});
  const NodeReference& cell = refs.back();
  EXPECT_EQ(cell.target_class, NodeClass::kObject);
  EXPECT_EQ(cell.browse_name, (QualifiedName{1, "Cell"}));
  EXPECT_EQ(cell.display_name.text, "Cell");
  EXPECT_EQ(cell.type_definition, NodeId::Numeric(0, Ns0Id::kFolderType));

  ASSERT_EQ(model.References(Item("Dev"), &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kHasComponent, true),
            (std::vector<std::string>{"Dev.I2", "Dev.R8", "Dev.R8NoRange", "Dev.RO", "Dev.Text",
                                      "Dev.Local", "Dev.Plain", "Dev.BindFails"}));
  const NodeReference& leaf = refs.back();
  EXPECT_EQ(leaf.target_class, NodeClass::kVariable);
  EXPECT_EQ(leaf.type_definition, NodeId::Numeric(0, Ns0Id::kBaseDataVariableType));

  ASSERT_EQ(model.References(Item("Line.Cell.I2"), &refs), kGood);
  EXPECT_EQ(Targets(refs, Ns0Id::kHasComponent, false), std::vector<std::string>{"Line.Cell"});
  EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"63"});
  EXPECT_EQ(refs.size(), 2u);
}

TEST_F(ModelTest, UnknownNodes) {
  NodeHandle h;
  for (const NodeId& id :
       {NodeId::String(1, "Dev.Nothing"), NodeId::String(1, "Nothing"), NodeId::String(1, ""),
        NodeId::String(1, "Dev..I2"), NodeId::String(1, "Dev.I2.X"), NodeId::Numeric(1, 5),
        NodeId::String(2, "Dev"), NodeId::Numeric(0, 999999), NodeId::String(0, "Dev")}) {
    EXPECT_EQ(model.Resolve(id, &h), kBadNodeIdUnknown) << id.text << id.numeric;
  }
}

TEST_F(ModelTest, AttributesPerNodeClass) {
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
    NodeId id;
    NodeClass node_class;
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
      const bool has = a <= 7 || std::find(row.has.begin(), row.has.end(), a) != row.has.end();
      const DataValue v = Attribute(h, a);
      EXPECT_EQ(v.status, has ? kGood : kBadAttributeIdInvalid)
          << row.id.numeric << row.id.text << " attribute " << a;
      EXPECT_EQ(v.has_value, has) << row.id.numeric << row.id.text << " attribute " << a;
    }
  }
  const NodeHandle dev = Item("Dev.R8");
  EXPECT_EQ(Attribute(dev, kAttributeNodeId).value.elements.at(0),
            VariantElement(NodeId::String(1, "Dev.R8")));
  EXPECT_EQ(Attribute(dev, kAttributeBrowseName).value.elements.at(0),
            VariantElement(QualifiedName{1, "R8"}));
  EXPECT_EQ(Attribute(dev, kAttributeDisplayName).value.elements.at(0),
            VariantElement(LocalizedText{"", "R8"}));
  EXPECT_EQ(Attribute(dev, kAttributeNodeClass).value.elements.at(0),
            VariantElement(std::int64_t{2}));
  EXPECT_EQ(Attribute(Node(NodeId::Numeric(0, 35)), kAttributeInverseName).value.elements.at(0),
            VariantElement(LocalizedText{"", "OrganizedBy"}));
}

TEST_F(ModelTest, VariableAttributesFollowTheCanonicalType) {
  const struct {
    const char* id;
    std::uint32_t data_type;
    std::int32_t value_rank;
    std::size_t dimensions;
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
  ASSERT_EQ(refs.size(), 3u);
  const NodeReference& property = refs.back();
  EXPECT_EQ(property.reference_type, Ns0Id::kHasProperty);
  EXPECT_TRUE(property.forward);
  EXPECT_EQ(property.target, range_id);
  EXPECT_EQ(property.target_class, NodeClass::kVariable);
  EXPECT_EQ(property.browse_name, (QualifiedName{0, "EURange"}));
  EXPECT_EQ(property.display_name.text, "EURange");
  EXPECT_EQ(property.type_definition, NodeId::Numeric(0, Ns0Id::kPropertyType));

  // Listing the folder tells each leaf's type.
  ASSERT_EQ(model.References(Item("Dev"), &refs), kGood);
  for (const NodeReference& r : refs) {
    if (r.reference_type != Ns0Id::kHasComponent) continue;
    EXPECT_EQ(r.type_definition,
              NodeId::Numeric(0, r.target.text == "Dev.R8" ? Ns0Id::kAnalogItemType
                                                           : Ns0Id::kBaseDataVariableType))
        << r.target.text;
  }

  const NodeHandle h = Node(range_id);
  EXPECT_FALSE(h.is_item_leaf());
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
  EXPECT_EQ(Attribute(h, kAttributeEventNotifier).status, kBadAttributeIdInvalid);
  const DataValue value = Attribute(h, kAttributeValue);
  ASSERT_EQ(value.value.type, BuiltinType::kExtensionObject);
  Range range;
  ASSERT_EQ(FromExtensionObject(std::get<ExtensionObject>(value.value.elements.at(0)), &range),
            kGood);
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
  path.starting_node = NodeId::Numeric(0, Ns0Id::kObjectsFolder);
  for (const QualifiedName& name :
       {QualifiedName{1, "Dev"}, QualifiedName{1, "R8"}, QualifiedName{0, "EURange"}}) {
    RelativePathElement e;
    e.target_name = name;
    path.relative_path.elements.push_back(e);
  }
  translate.browse_paths.push_back(path);
  path.relative_path.elements[1].target_name.name = "R8NoRange";
  translate.browse_paths.push_back(path);
  const auto translated = view.Translate(translate);
  ASSERT_EQ(translated.results.size(), 2u);
  ASSERT_EQ(translated.results[0].targets.size(), 1u);
  EXPECT_EQ(translated.results[0].targets[0].target_id.node_id, range_id);
  EXPECT_EQ(translated.results[1].status_code, kBadNoMatch);

  for (const char* plain : {"Dev.R8NoRange", "Dev.I2", "Dev.Plain", "Line.Cell.R8"}) {
    ASSERT_EQ(model.References(Item(plain), &refs), kGood);
    EXPECT_EQ(Targets(refs, Ns0Id::kHasTypeDefinition, true), std::vector<std::string>{"63"})
        << plain;
    EXPECT_TRUE(Targets(refs, Ns0Id::kHasProperty, true).empty()) << plain;
  }
  // Only the ByteString form of an analog item's range names a property.
  NodeId as_text = range_id;
  as_text.type = NodeId::Type::kString;
  NodeId no_suffix = range_id;
  no_suffix.text = "Dev.R8";
  NodeId suffix_only = range_id;
  suffix_only.text = "#EURange";
  NodeHandle unknown;
  for (const NodeId& id :
       {EuRangeNodeId("Dev.R8NoRange"), EuRangeNodeId("Dev.Plain"), EuRangeNodeId("Dev"),
        EuRangeNodeId("Dev.Nothing"), as_text, no_suffix, suffix_only}) {
    EXPECT_EQ(model.Resolve(id, &unknown), kBadNodeIdUnknown) << id.text;
  }
}

TEST_F(ModelTest, ServerObjectValues) {
  const auto value = [&](std::uint32_t id) { return Attribute(Node(NodeId::Numeric(0, id)), 13); };
  const DataValue ns = value(2255);
  EXPECT_EQ(ns.value.elements,
            (std::vector<VariantElement>{std::string("http://opcfoundation.org/UA/"),
                                         std::string("urn:calvarin:tolvane35")}));
  EXPECT_EQ(value(2254).value.elements,
            std::vector<VariantElement>{std::string("urn:calvarin:tolvane35")});
  EXPECT_EQ(value(2259).value.elements.at(0), VariantElement(std::int64_t{0}));
  EXPECT_EQ(value(2261).value.elements.at(0), VariantElement(std::string("Tolvane35")));
  EXPECT_EQ(value(2262).value.elements.at(0),
            VariantElement(std::string("urn:calvarin:tolvane35:product")));
  EXPECT_EQ(value(2263).value.elements.at(0), VariantElement(std::string("Calvarin")));
  EXPECT_EQ(value(2267).value.elements.at(0), VariantElement(std::uint64_t{255}));
  EXPECT_EQ(value(2994).value.elements.at(0), VariantElement(false));
  EXPECT_EQ(value(11705).value.elements.at(0),
            VariantElement(std::uint64_t{ServerLimits{}.max_nodes_per_read}));
  EXPECT_EQ(value(11707).value.elements.at(0),
            VariantElement(std::uint64_t{ServerLimits{}.max_nodes_per_write}));

  rig.clock.Advance(5000);
  const DataValue status = value(2256);
  ASSERT_EQ(status.value.type, BuiltinType::kExtensionObject);
  ServerStatusDataType decoded;
  ASSERT_EQ(FromExtensionObject(std::get<ExtensionObject>(status.value.elements.at(0)), &decoded),
            kGood);
  EXPECT_EQ(decoded.state, kServerStateRunning);
  EXPECT_EQ(decoded.start_time, model.start_time());
  EXPECT_EQ(decoded.current_time, model.start_time() + 5000 * 10000);
  EXPECT_EQ(decoded.build_info.product_name, "Tolvane35");
  EXPECT_EQ(decoded.build_info.software_version, "1.2.3");
}

// A reload replaces or removes nodes: a cached node is looked up again after kRecheckMs, and a
// removed one answers BadNodeIdUnknown instead of its old definition.
TEST_F(ModelTest, ReloadedNodesAreLookedUpAgain) {
  const NodeHandle dev = Item("Dev");
  const NodeHandle before = Item("Line.Cell.I2");
  EXPECT_EQ(Attribute(before, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 4)));

  rig.space.RemoveAllChildren();
  auto line = std::make_shared<t35::Node>(NodeKind::kBranch);
  line->set_name(u"Line");
  rig.space.AddChildBranch(*rig.space.root(), line);
  auto leaf = std::make_shared<ItemLeaf>(Definition(VT_R8, kAccessReadable));
  leaf->set_name(u"Cell");
  rig.space.AddChildLeaf(*line, leaf);

  // Within the recheck time the cache answers; the handle taken before stays usable.
  NodeHandle h;
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell.I2"), &h), kGood);
  EXPECT_EQ(Attribute(before, kAttributeDataType).status, kGood);

  rig.clock.Advance(NodeModel::kRecheckMs);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell.I2"), &h), kBadNodeIdUnknown);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Line.Cell"), &h), kGood);
  EXPECT_FALSE(h.item->branch);
  EXPECT_EQ(Attribute(h, kAttributeDataType).value.elements.at(0),
            VariantElement(NodeId::Numeric(0, 11)));
  // Browsing a branch handle taken before the reload finds the branch gone.
  std::vector<NodeReference> refs;
  EXPECT_EQ(model.References(dev, &refs), kBadNodeIdUnknown);
  EXPECT_EQ(model.Resolve(NodeId::String(1, "Dev"), &h), kBadNodeIdUnknown);
}

TEST_F(ModelTest, CacheIsBounded) {
  NodeModelOptions options;
  options.max_cached_nodes = 3;
  NodeModel small(*rig.server, Identity(), ServerLimits{}, rig.clock, options);
  NodeHandle h;
  for (const char* id : {"Dev.I2", "Dev.R8", "Dev.RO", "Dev.Text", "Line.Cell.I2", "Dev.I2"}) {
    EXPECT_EQ(small.Resolve(NodeId::String(1, id), &h), kGood) << id;
    EXPECT_EQ(h.item->id, id);
  }
}

}  // namespace
}  // namespace t35::ua
