/*
 * Checks the event catalog against the categories of a test rig: which standard type each one
 * derives from, the ids and data types of its fields, the subtype relation and the choice of
 * namespace. Each test builds its own catalog from the rig's server, after any extra registration
 * it needs, since the catalog reads the categories at construction. Expected field ids are put
 * together by a helper here instead of being read back from the catalog, so that the layout is
 * checked against a second writing of it.
 */
#include "frontend/opcua/event_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/opcua/event_test_space.h"

namespace t35::ua {
namespace {

using namespace t35::ua::testing;

NodeId Ns0(std::uint32_t id) { return NodeId::Numeric(0, id); }
NodeId Own(std::uint32_t category) { return NodeId::Numeric(1, category); }

// Mirrors the Guid layout by hand. It accepts any kind and attribute, also pairs the catalog never
// makes, which the list of misses needs.
NodeId FieldId(std::uint32_t category, std::uint16_t kind, std::uint32_t attribute) {
  NodeId id;
  id.ns = 1;
  id.type = NodeId::Type::kGuid;
  id.guid.data1 = category;
  id.guid.data2 = kind;
  id.guid.data4 = {static_cast<std::uint8_t>(attribute >> 24),
                   static_cast<std::uint8_t>(attribute >> 16),
                   static_cast<std::uint8_t>(attribute >> 8),
                   static_cast<std::uint8_t>(attribute),
                   0,
                   0,
                   0,
                   0};
  return id;
}

class EventCatalogTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a
  // half-registered event space.
  void SetUp() override { ASSERT_TRUE(rig.registered); }
  // A member of the fixture, so each test gets a new server and may register more categories
  // without touching the others.
  EventRig rig;
};

TEST_F(EventCatalogTest, EachCategoryGetsItsTypeDerivingFromTheStandardTypeThatFits) {
  const EventCatalog catalog(rig.server);
  struct TypeCase {
    std::uint32_t category;
    const char* name;
    std::uint32_t event_type;
    std::uint32_t base;
  };
  const TypeCase cases[] = {
      {kLimitCategory, "Limit", kConditionEvent, EventNs0::kExclusiveLimitAlarmType},
      {kDigitalCategory, "Digital", kConditionEvent, EventNs0::kOffNormalAlarmType},
      {kSystemMessageCategory, "System Message", kSimpleEvent, EventNs0::kSystemEventType},
      {kAdvancedControlCategory, "Advanced Control", kTrackingEvent,
       EventNs0::kAuditUpdateEventType},
  };
  // Fatal, because the loop below indexes own_types() by the position in the table.
  ASSERT_EQ(catalog.own_types().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TypeCase& c = cases[i];
    const OwnEventType& type = catalog.own_types()[i];  // in registration order
    EXPECT_EQ(type.node_id, Own(c.category)) << c.name;
    EXPECT_EQ(type.category, c.category) << c.name;
    EXPECT_EQ(type.name, c.name);
    EXPECT_EQ(type.event_type, c.event_type) << c.name;
    EXPECT_EQ(type.base_type, c.base) << c.name;
    // Compares addresses, not contents: the lookup must lead to the very element held in
    // own_types(), which shows that the index has the right position.
    EXPECT_EQ(catalog.TypeOfCategory(c.category), &type) << c.name;
    EXPECT_EQ(catalog.FindType(Own(c.category)), &type) << c.name;
  }
  // "Limit" (0xEC000100) in decimal, as clients write it.
  EXPECT_EQ(catalog.own_types()[0].node_id, NodeId::Numeric(1, 3959423232u));
  // An id no category was registered under.
  EXPECT_EQ(catalog.TypeOfCategory(0xEC000999), nullptr);
  EXPECT_EQ(catalog.FindType(NodeId::Numeric(2, kLimitCategory)), nullptr);  // other namespace
  EXPECT_EQ(catalog.FindType(NodeId::String(1, "Limit")), nullptr);

  const auto limits = catalog.SubtypesOf(EventNs0::kExclusiveLimitAlarmType);
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0]->category, kLimitCategory);
  EXPECT_TRUE(catalog.SubtypesOf(EventNs0::kAlarmConditionType).empty());  // direct only
}

TEST_F(EventCatalogTest, AConditionWithoutTheFourLimitsIsAnOffNormalAlarm) {
  // Three of the four limit states are not an exclusive limit alarm.
  ASSERT_EQ(rig.server.RegisterCategory({0xEC000200, u"Partial", kConditionEvent, {}}), S_OK);
  // LO_LO is the state left out. The registrations must come before the catalog is built, or it
  // would not know the category.
  ASSERT_EQ(rig.server.RegisterConditionName(u"PARTIAL", {u"LO", u"HI", u"HI_HI"}, 0xEC000200),
            S_OK);
  const EventCatalog catalog(rig.server);
  ASSERT_NE(catalog.TypeOfCategory(0xEC000200), nullptr);
  EXPECT_EQ(catalog.TypeOfCategory(0xEC000200)->base_type, EventNs0::kOffNormalAlarmType);
}

// Walks the Limit fields in order, then tries ids that come close to a real field's id but must
// not be found.
TEST_F(EventCatalogTest, FieldsAreTheCategoryThenEachAttributeWithGuidIdsAndDataTypes) {
  const EventCatalog catalog(rig.server);
  const OwnEventType* limit = catalog.TypeOfCategory(kLimitCategory);
  ASSERT_NE(limit, nullptr);
  struct FieldCase {
    const char* name;
    std::uint32_t attribute;
    std::uint32_t data_type;
  };
  // The data types are plain numbers here: 12 is String, 11 is Double.
  const FieldCase expected[] = {
      {"Category", 0, 12},
      {"CV", kCvId, 11},
      {"LIMIT VALUE EXCEEDED", kLimitValueExceededId, 11},
      {"NEXT LIM", kNextLimId, 11},
      {"PREV LIM", kPrevLimId, 11},
      {"DEADBAND", kDeadbandId, 11},
      {"LOOP DESC", kLoopDescId, 12},
      {"ACK COMMENT", kAckCommentId, 12},
  };
  ASSERT_EQ(limit->fields.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const FieldCase& c = expected[i];
    const OwnEventField& field = limit->fields[i];
    EXPECT_EQ(field.browse_name, (QualifiedName{1, c.name}));
    EXPECT_EQ(field.attribute_id, c.attribute) << c.name;
    EXPECT_EQ(field.data_type, c.data_type) << c.name;
    // Position 0 is the Category field with kind 1; the others are attributes with kind 2.
    const NodeId id = FieldId(kLimitCategory, i == 0 ? 1 : 2, c.attribute);
    EXPECT_EQ(field.node_id, id) << c.name;
    const OwnEventType* owner = nullptr;
    EXPECT_EQ(catalog.FindField(id, &owner), &field) << c.name;
    EXPECT_EQ(owner, limit) << c.name;
  }
  // Digital's booleans.
  const OwnEventType* digital = catalog.TypeOfCategory(kDigitalCategory);
  ASSERT_NE(digital, nullptr);
  // Category plus four attributes, so fields[1] below is the first attribute.
  ASSERT_EQ(digital->fields.size(), 5u);
  EXPECT_EQ(digital->fields[1].browse_name.name, "NORMAL STATE");
  EXPECT_EQ(digital->fields[1].data_type, 1u);
  // The same attribute in two categories is two fields.
  EXPECT_NE(catalog.FindField(FieldId(kDigitalCategory, 2, kCvId), nullptr),
            catalog.FindField(FieldId(kLimitCategory, 2, kCvId), nullptr));

  // Ids that differ from a field's in any part the layout fixes are no field.
  struct Miss {
    const char* name;
    NodeId id;
  };
  // The rows stop at different checks in FindField. An unknown category has no type and kind 3 is
  // refused early, whereas a category field carrying an attribute id passes those checks and fails
  // only when the whole id is compared.
  std::vector<Miss> misses = {
      {"unknown category", FieldId(0xEC000999, 2, kCvId)},
      {"attribute not in the category", FieldId(kSystemMessageCategory, 2, kCvId)},
      {"unknown kind", FieldId(kLimitCategory, 3, kCvId)},
      {"category field with an attribute", FieldId(kLimitCategory, 1, kCvId)},
      {"attribute kind for the category field", FieldId(kLimitCategory, 2, 0)},
      {"numeric id", Own(kLimitCategory)},
  };
  Miss data3{"data3 set", FieldId(kLimitCategory, 2, kCvId)};
  data3.id.guid.data3 = 1;
  misses.push_back(data3);
  // Byte 7 lies behind the four bytes of the attribute id, so only the comparison of the whole id
  // can notice it.
  Miss tail{"trailing byte set", FieldId(kLimitCategory, 2, kCvId)};
  tail.id.guid.data4[7] = 1;
  misses.push_back(tail);
  Miss other_ns{"namespace 2", FieldId(kLimitCategory, 2, kCvId)};
  other_ns.id.ns = 2;
  misses.push_back(other_ns);
  for (const Miss& m : misses) {
    // Starts non-null on purpose: finding null afterwards proves that FindField cleared it.
    const OwnEventType* owner = limit;
    EXPECT_EQ(catalog.FindField(m.id, &owner), nullptr) << m.name;
    EXPECT_EQ(owner, nullptr) << m.name;
  }
}

TEST_F(EventCatalogTest, TypeTreeSpansNamespaceZeroAndTheOwnTypes) {
  const EventCatalog catalog(rig.server);
  struct SubtypeCase {
    NodeId type;
    NodeId base;
    bool expected;
  };
  // The first rows climb from the Limit type through its base to BaseEventType; the false ones
  // after them try a sibling branch and another own type. The last row has a standard type's
  // number in namespace 1, where no category has that id, so the number alone must not match.
  const SubtypeCase cases[] = {
      {Own(kLimitCategory), Own(kLimitCategory), true},
      {Own(kLimitCategory), Ns0(EventNs0::kExclusiveLimitAlarmType), true},
      {Own(kLimitCategory), Ns0(EventNs0::kAlarmConditionType), true},
      {Own(kLimitCategory), Ns0(EventNs0::kAcknowledgeableConditionType), true},
      {Own(kLimitCategory), Ns0(EventNs0::kConditionType), true},
      {Own(kLimitCategory), Ns0(EventNs0::kBaseEventType), true},
      {Own(kLimitCategory), Ns0(EventNs0::kSystemEventType), false},
      {Own(kLimitCategory), Ns0(EventNs0::kOffNormalAlarmType), false},
      {Own(kLimitCategory), Own(kDigitalCategory), false},
      {Own(kDigitalCategory), Ns0(EventNs0::kOffNormalAlarmType), true},
      {Own(kDigitalCategory), Ns0(EventNs0::kAlarmConditionType), true},
      {Own(kDigitalCategory), Ns0(EventNs0::kExclusiveLimitAlarmType), false},
      {Own(kSystemMessageCategory), Ns0(EventNs0::kSystemEventType), true},
      {Own(kSystemMessageCategory), Ns0(EventNs0::kBaseEventType), true},
      {Own(kSystemMessageCategory), Ns0(EventNs0::kConditionType), false},
      {Own(kAdvancedControlCategory), Ns0(EventNs0::kAuditUpdateEventType), true},
      {Own(kAdvancedControlCategory), Ns0(EventNs0::kBaseEventType), true},
      {Ns0(EventNs0::kExclusiveLimitAlarmType), Ns0(EventNs0::kConditionType), true},
      {Ns0(EventNs0::kRefreshStartEventType), Ns0(EventNs0::kSystemEventType), true},
      {Ns0(EventNs0::kBaseEventType), Ns0(EventNs0::kConditionType), false},
      // Namespace 0 never derives from an own type.
      {Ns0(EventNs0::kBaseEventType), Own(kLimitCategory), false},
      {Own(0xEC000999), Ns0(EventNs0::kBaseEventType), false},
      {NodeId::Numeric(1, EventNs0::kConditionType), Ns0(EventNs0::kBaseEventType), false},
  };
  for (const SubtypeCase& c : cases) {
    EXPECT_EQ(catalog.IsSubtypeOf(c.type, c.base), c.expected)
        << c.type.ns << ":" << c.type.numeric << " of " << c.base.ns << ":" << c.base.numeric;
  }

  struct EventTypeCase {
    NodeId type;
    bool expected;
  };
  // Own types count as event types only when their category exists, and standard nodes only when
  // they lie below BaseEventType.
  const EventTypeCase event_types[] = {
      {Ns0(EventNs0::kBaseEventType), true},
      {Ns0(EventNs0::kConditionType), true},
      {Ns0(EventNs0::kAuditUpdateEventType), true},
      {Ns0(EventNs0::kProcessConditionClassType), false},  // an ObjectType, not an event
      {Ns0(EventNs0::kServer), false},                     // an Object
      {Ns0(58), false},                                    // BaseObjectType
      {Own(kDigitalCategory), true},
      {Own(0xEC000999), false},
      {NodeId::String(1, "Limit"), false},
  };
  for (const EventTypeCase& c : event_types) {
    EXPECT_EQ(catalog.IsEventType(c.type), c.expected) << c.type.ns << ":" << c.type.numeric;
  }
}

// Uses namespace 3 in place of the default 1. Types, fields and browse names must all move, and
// the old ids must stop resolving.
TEST_F(EventCatalogTest, AnotherItemNamespaceMovesEveryOwnNode) {
  const EventCatalog catalog(rig.server, 3);
  EXPECT_EQ(catalog.item_namespace(), 3);
  EXPECT_NE(catalog.FindType(NodeId::Numeric(3, kLimitCategory)), nullptr);
  EXPECT_EQ(catalog.FindType(Own(kLimitCategory)), nullptr);
  const OwnEventType* limit = catalog.TypeOfCategory(kLimitCategory);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->fields[1].node_id.ns, 3);
  EXPECT_EQ(limit->fields[1].browse_name.ns, 3);
  // The step from an own type to the standard hierarchy must work whatever the item namespace is.
  EXPECT_TRUE(
      catalog.IsSubtypeOf(NodeId::Numeric(3, kLimitCategory), Ns0(EventNs0::kConditionType)));
}

}  // namespace
}  // namespace t35::ua
