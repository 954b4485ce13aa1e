/*
 * Turns the engine's event categories into event types once, in the constructor, and afterwards
 * only answers questions from that table. Building a type picks its standard base from the
 * category's kind and sub-conditions, then packs the category and attribute ids into the NodeIds
 * of the type and its fields. Lookups run the other way: they check the namespace and identifier
 * kind of a NodeId, take the category id out of it and reach the stored type through the index.
 * Subtype questions join both halves, stepping from an own type to its base and from there through
 * the namespace-0 hierarchy.
 */
#include "frontend/opcua/event_catalog.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "frontend/opcua/ns0.h"
#include "platform/text.h"

namespace t35::ua {

namespace {

// The OPC AE limit sub-conditions; a condition name holding all four makes an exclusive limit
// alarm.
constexpr std::array<std::u16string_view, 4> kLimitSubConditionNames = {u"LO_LO", u"LO", u"HI",
                                                                        u"HI_HI"};

// Field Guids: data2 tells the category field from an attribute's.
constexpr std::uint16_t kCategoryFieldKind = 1;
constexpr std::uint16_t kAttributeFieldKind = 2;
constexpr std::string_view kCategoryFieldName = "Category";

// Namespace-0 DataTypes of the fields.
constexpr std::uint32_t kBooleanType = 1;
constexpr std::uint32_t kInt32Type = 6;
constexpr std::uint32_t kDoubleType = 11;
constexpr std::uint32_t kStringType = 12;
constexpr std::uint32_t kBaseDataType = 24;

// Groups by kind of value, not by width, so VT_R4 and VT_R8 both become Double. An array type
// falls to BaseDataType, because its VT_ARRAY flag makes the value differ from each case here.
std::uint32_t FieldDataType(VarType type) {
  switch (type) {
    case VT_BOOL:
      return kBooleanType;
    case VT_R4:
    case VT_R8:
      return kDoubleType;
    case VT_BSTR:
      return kStringType;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return kInt32Type;
    default:
      return kBaseDataType;
  }
}

// The attribute id is written high byte first: 0x01020304 fills data4[0..3] with 01, 02, 03, 04.
// For the category kind it is ignored. FindField compares whole ids, so a change of this layout
// changes which ids it accepts.
Guid FieldGuid(std::uint32_t category, std::uint16_t kind, std::uint32_t attribute_id) {
  Guid guid;
  guid.data1 = category;
  guid.data2 = kind;
  guid.data3 = 0;
  if (kind == kAttributeFieldKind) {
    guid.data4[0] = static_cast<std::uint8_t>(attribute_id >> 24);
    guid.data4[1] = static_cast<std::uint8_t>(attribute_id >> 16);
    guid.data4[2] = static_cast<std::uint8_t>(attribute_id >> 8);
    guid.data4[3] = static_cast<std::uint8_t>(attribute_id);
  }
  return guid;
}

NodeId GuidNodeId(std::uint16_t ns, const Guid& guid) {
  NodeId id;
  id.ns = ns;
  id.type = NodeId::Type::kGuid;
  id.guid = guid;
  return id;
}

// One condition name must hold all four states itself; two names holding two each do not add up.
// Order and extra sub-conditions do not matter. A category whose names cannot be read counts as no
// limit, while a single unreadable name is passed over.
bool HasLimitSubConditions(const EventServer& events, std::uint32_t category) {
  std::vector<std::u16string> names;
  if (Failed(events.ConditionNames(category, &names))) return false;
  for (const std::u16string& name : names) {
    std::vector<std::u16string> subs;
    if (Failed(events.SubConditionNames(name, &subs))) continue;
    const bool all = std::all_of(kLimitSubConditionNames.begin(), kLimitSubConditionNames.end(),
                                 [&](std::u16string_view limit) {
                                   return std::find(subs.begin(), subs.end(), limit) != subs.end();
                                 });
    if (all) return true;
  }
  return false;
}

// Any event type that is neither condition nor tracking gets SystemEventType, not just the simple
// one.
std::uint32_t BaseTypeOf(const EventServer& events, const EventCategory& category) {
  switch (category.event_type) {
    case kConditionEvent:
      return HasLimitSubConditions(events, category.id) ? EventNs0::kExclusiveLimitAlarmType
                                                        : EventNs0::kOffNormalAlarmType;
    case kTrackingEvent:
      return EventNs0::kAuditUpdateEventType;
    default:
      return EventNs0::kSystemEventType;
  }
}

bool IsNs0Numeric(const NodeId& id) { return id.ns == 0 && id.type == NodeId::Type::kNumeric; }

}  // namespace

EventCatalog::EventCatalog(const EventServer& events, std::uint16_t item_namespace)
    : item_namespace_(item_namespace) {
  // `events` is read here and not kept, so categories registered later do not appear in this
  // catalog.
  for (const EventCategory& category : events.Categories()) {
    OwnEventType type;
    type.node_id = NodeId::Numeric(item_namespace_, category.id);
    type.category = category.id;
    type.event_type = category.event_type;
    type.name = Utf16ToUtf8(category.name);
    type.base_type = BaseTypeOf(events, category);
    // Category goes in first, which fixes it at fields[0]. Its attribute id 0 is no clash with an
    // attribute numbered 0, because data2 differs.
    type.fields.push_back(OwnEventField{
        GuidNodeId(item_namespace_, FieldGuid(category.id, kCategoryFieldKind, 0)),
        QualifiedName{item_namespace_, std::string(kCategoryFieldName)}, 0, kStringType});
    for (const EventAttribute& attribute : category.attributes) {
      type.fields.push_back(OwnEventField{
          GuidNodeId(item_namespace_, FieldGuid(category.id, kAttributeFieldKind, attribute.id)),
          QualifiedName{item_namespace_, Utf16ToUtf8(attribute.name)}, attribute.id,
          FieldDataType(attribute.type)});
    }
    // Taken before the push_back, so size() is the position the new type is about to get.
    // Positions are stored instead of pointers because push_back may move the elements.
    index_.emplace(category.id, types_.size());
    types_.push_back(std::move(type));
  }
}

bool EventCatalog::IsEventType(const NodeId& type) const {
  if (IsNs0Numeric(type)) return IsNs0Subtype(type.numeric, EventNs0::kBaseEventType);
  return FindType(type) != nullptr;
}

bool EventCatalog::IsSubtypeOf(const NodeId& type, const NodeId& base) const {
  // For a type based on ExclusiveLimitAlarmType and the base ConditionType, the ids differ, so the
  // answer is whether ExclusiveLimitAlarmType lies below ConditionType.
  if (const OwnEventType* own = FindType(type)) {
    if (base == type) return true;
    // Own types derive from namespace-0 types only, never from each other.
    return IsNs0Numeric(base) && IsNs0Subtype(own->base_type, base.numeric);
  }
  // An id of the item namespace without a category also ends here, and is refused because its
  // namespace is not 0.
  return IsNs0Numeric(type) && IsNs0Numeric(base) && IsNs0Subtype(type.numeric, base.numeric);
}

const OwnEventType* EventCatalog::TypeOfCategory(std::uint32_t category) const {
  const auto it = index_.find(category);
  return it == index_.end() ? nullptr : &types_[it->second];
}

const OwnEventType* EventCatalog::FindType(const NodeId& id) const {
  if (id.ns != item_namespace_ || id.type != NodeId::Type::kNumeric) return nullptr;
  return TypeOfCategory(id.numeric);
}

const OwnEventField* EventCatalog::FindField(const NodeId& id, const OwnEventType** type) const {
  // Cleared before the checks, so each early return leaves the caller with null and no stale type.
  if (type != nullptr) *type = nullptr;
  if (id.ns != item_namespace_ || id.type != NodeId::Type::kGuid) return nullptr;
  const Guid& guid = id.guid;
  if (guid.data3 != 0) return nullptr;
  if (guid.data2 != kCategoryFieldKind && guid.data2 != kAttributeFieldKind) return nullptr;
  const OwnEventType* own = TypeOfCategory(guid.data1);
  if (own == nullptr) return nullptr;
  // Matching the whole Guid refuses every id that differs in a byte the layout fixes.
  const auto it = std::find_if(own->fields.begin(), own->fields.end(),
                               [&](const OwnEventField& field) { return field.node_id == id; });
  if (it == own->fields.end()) return nullptr;
  if (type != nullptr) *type = own;
  return &*it;
}

// Compares the stored base for equality, so asking for AlarmConditionType does not return limit
// types that reach it through ExclusiveLimitAlarmType.
std::vector<const OwnEventType*> EventCatalog::SubtypesOf(std::uint32_t base) const {
  std::vector<const OwnEventType*> found;
  for (const OwnEventType& type : types_) {
    if (type.base_type == base) found.push_back(&type);
  }
  return found;
}

}  // namespace t35::ua
