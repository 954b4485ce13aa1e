/*
 * Builds the select clauses for a server's events and turns the fields of each event back into an
 * EventLine. The two halves meet by position only: standard fields in UaField order, then one
 * field per entry of the selection's attributes. AddAttribute must therefore have registered the
 * names before SelectClauses runs, and EventLineOfFields needs the same selection with its order
 * unchanged. An event whose EventType is not a known own type gives no line, while other
 * unreadable standard fields fall back to empty, false or zero.
 */
#include "tools/tolvane35ctl/ua_event_line.h"

#include <algorithm>
#include <variant>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/value_mapping.h"
#include "tools/tolvane35ctl/json_writer.h"

namespace t35::ctl {
namespace {

using ua::BuiltinType;
using ua::EventNs0;

// The browse path of each standard field, in UaField order; "" for ConditionId (the NodeId
// attribute of the condition itself).
constexpr const char* kStandardPaths[kStandardFieldCount] = {
    "EventId",     "EventType",    "SourceName",     "Time",   "Message",
    "Severity",    "",             "ConditionName",  "ActiveState/Id",
    "AckedState/Id", "Retain",     "Quality",        "LimitState/CurrentState",
    "ClientUserId", "Comment",
};

// ExclusiveLimitStateMachineType's state names and the OPC AE sub-conditions they stand for.
struct LimitStateName {
  const char* ua;
  const char* ae;
};
constexpr LimitStateName kLimitStates[] = {
    {"HighHigh", "HI_HI"}, {"High", "HI"}, {"Low", "LO"}, {"LowLow", "LO_LO"}};

// Gives nullptr for null, for arrays and for anything not holding exactly one element. The pointer
// leads into v and must not outlive it.
const ua::VariantElement* Scalar(const ua::Variant& v) {
  if (v.IsNull() || v.is_array || v.elements.size() != 1) return nullptr;
  return &v.elements.front();
}

std::string TextOf(const ua::Variant& v) {
  const ua::VariantElement* e = Scalar(v);
  if (e == nullptr) return {};
  if (const auto* s = std::get_if<std::string>(e)) return *s;
  if (const auto* t = std::get_if<ua::LocalizedText>(e)) return t->text;
  return {};
}

bool BoolOf(const ua::Variant& v) {
  const ua::VariantElement* e = Scalar(v);
  const auto* b = e != nullptr ? std::get_if<bool>(e) : nullptr;
  return b != nullptr && *b;
}

// Takes either integer alternative of the element; a negative number becomes 0 instead of wrapping
// to a huge one.
std::uint64_t UintOf(const ua::Variant& v) {
  const ua::VariantElement* e = Scalar(v);
  if (e == nullptr) return 0;
  if (const auto* u = std::get_if<std::uint64_t>(e)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(e)) return *i < 0 ? 0 : static_cast<std::uint64_t>(*i);
  return 0;
}

// The engine type a built-in type maps back to (value_mapping.h's table read backwards).
bool CanonicalOf(BuiltinType type, VarType* out) {
  switch (type) {
    case BuiltinType::kBoolean: *out = VT_BOOL; return true;
    case BuiltinType::kSByte: *out = VT_I1; return true;
    case BuiltinType::kByte: *out = VT_UI1; return true;
    case BuiltinType::kInt16: *out = VT_I2; return true;
    case BuiltinType::kUInt16: *out = VT_UI2; return true;
    case BuiltinType::kInt32: *out = VT_I4; return true;
    case BuiltinType::kUInt32: *out = VT_UI4; return true;
    case BuiltinType::kInt64: *out = VT_I8; return true;
    case BuiltinType::kUInt64: *out = VT_UI8; return true;
    case BuiltinType::kFloat: *out = VT_R4; return true;
    case BuiltinType::kDouble: *out = VT_R8; return true;
    case BuiltinType::kString: *out = VT_BSTR; return true;
    case BuiltinType::kDateTime: *out = VT_DATE; return true;
    default: return false;
  }
}

}  // namespace

std::string JsonOfUaValue(const ua::Variant& value) {
  if (value.IsNull()) return "null";
  // CanonicalOf has no entry for LocalizedText, so it is handled before the lookup. Only the text
  // is printed, without the locale, and an array of them gives null.
  if (value.type == BuiltinType::kLocalizedText) {
    return Scalar(value) != nullptr ? JsonString(TextOf(value)) : "null";
  }
  VarType canonical = VT_EMPTY;
  if (!CanonicalOf(value.type, &canonical)) return "null";
  // The lookup covers element types only, so an Int32 array is converted as VT_I4 | VT_ARRAY.
  if (value.is_array) canonical = canonical | VT_ARRAY;
  Variant engine;
  if (ua::FromUaVariant(value, canonical, &engine) != ua::kGood) return "null";
  return JsonValue(engine);
}

// The index is taken before the name is appended, so a new name gets the position it is about to
// fill. With {A, B} registered, B yields 1 and leaves the list alone, while C yields 2 and extends
// it. Appending at the end keeps the indices held by other types valid.
void UaEventSelection::AddAttribute(UaOwnType* type, const std::string& name) {
  const auto at = std::find(attributes.begin(), attributes.end(), name);
  type->attributes.push_back(static_cast<std::size_t>(at - attributes.begin()));
  if (at == attributes.end()) attributes.push_back(name);
}

std::vector<ua::SimpleAttributeOperand> UaEventSelection::SelectClauses() const {
  std::vector<ua::SimpleAttributeOperand> clauses;
  auto add = [&clauses](std::uint32_t type, std::vector<ua::QualifiedName> path,
                        std::uint32_t attribute) {
    ua::SimpleAttributeOperand clause;
    clause.type_definition_id = ua::NodeId::Numeric(0, type);
    clause.browse_path = std::move(path);
    clause.attribute_id = attribute;
    clauses.push_back(std::move(clause));
  };
  for (std::size_t i = 0; i < kStandardFieldCount; ++i) {
    // The condition's NodeId is an attribute of the node itself, not a child, hence the empty path
    // and the ConditionType operand.
    if (i == kFieldConditionId) {
      add(EventNs0::kConditionType, {}, ua::kAttributeNodeId);
      continue;
    }
    std::vector<ua::QualifiedName> path;
    std::string_view rest = kStandardPaths[i];
    // Splits at slashes: "LimitState/CurrentState" becomes two names. Without a slash, substr
    // takes all that is left and the loop ends.
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      path.push_back(ua::QualifiedName{0, std::string(rest.substr(0, slash))});
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    add(EventNs0::kBaseEventType, std::move(path), ua::kAttributeValue);
  }
  for (const std::string& name : attributes) {
    add(EventNs0::kBaseEventType, {ua::QualifiedName{1, name}}, ua::kAttributeValue);
  }
  return clauses;
}

bool IsQueueOverflow(const std::vector<ua::Variant>& fields) {
  if (fields.size() <= kFieldEventType) return false;
  const ua::VariantElement* type = Scalar(fields[kFieldEventType]);
  const auto* id = type != nullptr ? std::get_if<ua::NodeId>(type) : nullptr;
  return id != nullptr && *id == ua::NodeId::Numeric(0, EventNs0::kEventQueueOverflowEventType);
}

bool EventLineOfFields(const UaEventSelection& selection, const std::vector<ua::Variant>& fields,
                       EventLine* line) {
  if (fields.size() < kStandardFieldCount) return false;
  const ua::VariantElement* type_element = Scalar(fields[kFieldEventType]);
  const auto* type = type_element != nullptr ? std::get_if<ua::NodeId>(type_element) : nullptr;
  // The namespace check keeps a standard type from being taken for an own type that has the same
  // number.
  if (type == nullptr || type->ns != 1 || type->type != ua::NodeId::Type::kNumeric) return false;
  const auto own = selection.own_types.find(type->numeric);
  if (own == selection.own_types.end()) return false;

  // Filled locally and moved out at the end, so the caller's line stays untouched when false is
  // returned.
  EventLine out;
  out.category = own->second.category;
  const ua::VariantElement* time = Scalar(fields[kFieldTime]);
  if (const auto* t = time != nullptr ? std::get_if<std::int64_t>(time) : nullptr) {
    out.time = *t < 0 ? 0 : static_cast<FileTime>(*t);
  }
  out.source = TextOf(fields[kFieldSourceName]);
  out.message = TextOf(fields[kFieldMessage]);
  out.severity = static_cast<std::uint32_t>(UintOf(fields[kFieldSeverity]));
  // A set ConditionId decides first; the base type is looked at only for events without one.
  if (!fields[kFieldConditionId].IsNull()) {
    out.kind = EventLine::Kind::kCondition;
    out.condition = TextOf(fields[kFieldConditionName]);
    const std::string limit = TextOf(fields[kFieldLimitState]);
    for (const LimitStateName& s : kLimitStates) {
      // An empty or unlisted state matches nothing and leaves the sub-condition empty.
      if (limit == s.ua) out.sub_condition = s.ae;
    }
    out.active = BoolOf(fields[kFieldActiveState]);
    out.acked = BoolOf(fields[kFieldAckedState]);
    out.ack_required = !out.acked;
    out.quality = Hex(static_cast<std::uint32_t>(UintOf(fields[kFieldQuality])), 8);
  } else if (own->second.base_type == EventNs0::kAuditUpdateEventType) {
    out.kind = EventLine::Kind::kTracking;
  }
  for (const std::size_t i : own->second.attributes) {
    // With 15 standard fields, attribute index 2 reads fields[17]. An index past the end of either
    // list is skipped, so an event with fewer fields than clauses still gives a line.
    if (kStandardFieldCount + i >= fields.size() || i >= selection.attributes.size()) continue;
    const ua::Variant& value = fields[kStandardFieldCount + i];
    if (value.IsNull()) continue;
    out.attributes.emplace_back(selection.attributes[i], JsonOfUaValue(value));
  }
  *line = std::move(out);
  return true;
}

}  // namespace t35::ctl
