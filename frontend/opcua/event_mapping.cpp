/*
 * Turns engine event notifications into OPC UA events, each a type node plus field values stored
 * under text keys such as "0:Severity". The mapper's constructor walks the catalog once and
 * prepares the field keys of each category. Map then looks up the category of a notification, sets
 * the fields shared by all events, and adds the tracking or condition fields that apply. Limit
 * values come from the engine through a cache guarded by a mutex, and one serial counter feeds the
 * EventIds of mapped and refresh events alike. Condition node ids and EventIds are built and
 * parsed here, so each builder and its parser must agree on the byte layout.
 */
#include "frontend/opcua/event_mapping.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "frontend/opcua/status_mapping.h"
#include "frontend/opcua/value_mapping.h"
#include "platform/text.h"

namespace t35::ua {

namespace {

// Condition and NormalState nodes live in the item namespace.
constexpr std::uint16_t kConditionNamespace = 1;
constexpr char kConditionSeparator = '#';
// Begins with the separator itself, so the parser has to strip this suffix before it looks for the
// '#' between source and condition.
constexpr std::string_view kNormalStateSuffix = "#NormalState";

// An EventId is 8 bytes of active time, 4 of cookie and 8 of serial, in that order. The assertion
// below keeps the parts and the total in step, because ParseEventId checks the total and reads by
// the parts.
constexpr std::size_t kEventIdSize = 20;
constexpr std::size_t kEventIdTimeBytes = 8;
constexpr std::size_t kEventIdCookieBytes = 4;
constexpr std::size_t kEventIdSerialBytes = 8;
static_assert(kEventIdTimeBytes + kEventIdCookieBytes + kEventIdSerialBytes == kEventIdSize);

// The name of the condition class of every engine condition.
constexpr std::string_view kProcessClassName = "Process";
constexpr std::string_view kServerName = "Server";

// Standard field keys.
constexpr std::string_view kEventIdKey = "0:EventId";
constexpr std::string_view kEventTypeKey = "0:EventType";
constexpr std::string_view kSourceNodeKey = "0:SourceNode";
constexpr std::string_view kSourceNameKey = "0:SourceName";
constexpr std::string_view kTimeKey = "0:Time";
constexpr std::string_view kReceiveTimeKey = "0:ReceiveTime";
constexpr std::string_view kMessageKey = "0:Message";
constexpr std::string_view kSeverityKey = "0:Severity";
constexpr std::string_view kActionTimeStampKey = "0:ActionTimeStamp";
constexpr std::string_view kStatusKey = "0:Status";
constexpr std::string_view kServerIdKey = "0:ServerId";
constexpr std::string_view kClientAuditEntryIdKey = "0:ClientAuditEntryId";
constexpr std::string_view kClientUserIdKey = "0:ClientUserId";
constexpr std::string_view kConditionClassIdKey = "0:ConditionClassId";
constexpr std::string_view kConditionClassNameKey = "0:ConditionClassName";
constexpr std::string_view kConditionNameKey = "0:ConditionName";
constexpr std::string_view kBranchIdKey = "0:BranchId";
constexpr std::string_view kRetainKey = "0:Retain";
constexpr std::string_view kEnabledStateKey = "0:EnabledState";
// A field below another one is keyed by its path, with '/' between the qualified names.
constexpr std::string_view kEnabledStateIdKey = "0:EnabledState/0:Id";
constexpr std::string_view kQualityKey = "0:Quality";
constexpr std::string_view kLastSeverityKey = "0:LastSeverity";
constexpr std::string_view kCommentKey = "0:Comment";
constexpr std::string_view kAckedStateKey = "0:AckedState";
constexpr std::string_view kAckedStateIdKey = "0:AckedState/0:Id";
constexpr std::string_view kConfirmedStateKey = "0:ConfirmedState";
constexpr std::string_view kConfirmedStateIdKey = "0:ConfirmedState/0:Id";
constexpr std::string_view kActiveStateKey = "0:ActiveState";
constexpr std::string_view kActiveStateIdKey = "0:ActiveState/0:Id";
constexpr std::string_view kInputNodeKey = "0:InputNode";
constexpr std::string_view kSuppressedOrShelvedKey = "0:SuppressedOrShelved";
constexpr std::string_view kLimitStateKey = "0:LimitState/0:CurrentState";
constexpr std::string_view kLimitStateIdKey = "0:LimitState/0:CurrentState/0:Id";
constexpr std::string_view kNormalStateKey = "0:NormalState";

// The limit states: sub-condition, state name, state node, limit field.
struct LimitStateInfo {
  // Compared exactly, case included, with the engine's sub-condition names.
  std::u16string_view sub_condition;
  std::string_view state;
  std::uint32_t state_node;
  // Field that receives the numeric limit of this sub-condition, whether or not the state is the
  // current one.
  std::string_view limit_key;
};
constexpr LimitStateInfo kLimitStates[] = {
    {u"HI_HI", "HighHigh", EventNs0::kHighHighState, "0:HighHighLimit"},
    {u"HI", "High", EventNs0::kHighState, "0:HighLimit"},
    {u"LO", "Low", EventNs0::kLowState, "0:LowLimit"},
    {u"LO_LO", "LowLow", EventNs0::kLowLowState, "0:LowLowLimit"},
};

// Returns null for a name outside the table, an empty one included. Callers then leave the limit
// fields unset.
const LimitStateInfo* LimitStateOf(std::u16string_view sub_condition) {
  for (const LimitStateInfo& info : kLimitStates) {
    if (info.sub_condition == sub_condition) return &info;
  }
  return nullptr;
}

// Namespace-0 DataTypes the own fields declare (event_catalog.h).
constexpr std::uint32_t kInt32DataType = 6;
constexpr std::uint32_t kDoubleDataType = 11;

// Builds a one-element variant. The tag and the element are not checked against each other, so the
// caller has to pass the alternative that belongs to the type: std::int64_t for a DateTime,
// std::uint64_t for a UInt16 or StatusCode.
Variant Scalar(BuiltinType type, VariantElement element) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}
Variant BoolValue(bool b) { return Scalar(BuiltinType::kBoolean, b); }
Variant StringValue(std::string s) { return Scalar(BuiltinType::kString, std::move(s)); }
Variant NodeIdValue(NodeId id) { return Scalar(BuiltinType::kNodeId, std::move(id)); }
Variant DateTimeValue(DateTime t) { return Scalar(BuiltinType::kDateTime, std::int64_t{t}); }
// Clamps instead of truncating: 70000 becomes 65535, where a plain cast to 16 bits would give
// 4464.
Variant UInt16Value(std::uint32_t v) {
  return Scalar(BuiltinType::kUInt16, std::uint64_t{std::min<std::uint32_t>(
                                          v, std::numeric_limits<std::uint16_t>::max())});
}
// The first member of the LocalizedText stays empty; only the text is filled.
Variant TextValue(std::string text) {
  return Scalar(BuiltinType::kLocalizedText, LocalizedText{std::string(), std::move(text)});
}
Variant DoubleValue(double d) { return Scalar(BuiltinType::kDouble, d); }

// A state variable (its text) and its Id (the boolean).
void SetState(UaEvent& event, std::string_view key, std::string_view id_key, bool on,
              std::string_view on_text, std::string_view off_text) {
  // Text and Id are set from the same flag, so a client filtering on either one sees the same
  // state.
  event.Set(std::string(key), TextValue(std::string(on ? on_text : off_text)));
  event.Set(std::string(id_key), BoolValue(on));
}

// An attribute value in the DataType its field declares: ToUaVariant gives a VT_R4 as Float
// and the integer types as themselves, while the field says Double or Int32.
Variant AttributeValue(const t35::Variant& value, std::uint32_t data_type) {
  Variant out;
  // Only a single scalar is retyped. A failed conversion, an array or an empty value is returned
  // as ToUaVariant left it.
  if (!ToUaVariant(value, &out) || out.is_array || out.elements.size() != 1) return out;
  const VariantElement& element = out.elements.front();
  if (data_type == kDoubleDataType && out.type == BuiltinType::kFloat) {
    // Only the tag changes; the element stays as it was stored.
    out.type = BuiltinType::kDouble;
  } else if (data_type == kInt32DataType && out.type != BuiltinType::kInt32) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // A signed element in range needs just a new tag, so an Int16 of -5 becomes an Int32 of -5. An
    // element that is no integer matches neither branch and keeps its type.
    if (const auto* s = std::get_if<std::int64_t>(&element); s && *s >= kMin && *s <= kMax) {
      out.type = BuiltinType::kInt32;
    } else if (const auto* u = std::get_if<std::uint64_t>(&element);
               u && *u <= static_cast<std::uint64_t>(kMax)) {
      // An unsigned element has to be rebuilt, since Int32 is held in the signed alternative and a
      // changed tag alone would leave the wrong one in place. 2147483647 still converts;
      // 2147483648 does not.
      return Scalar(BuiltinType::kInt32, static_cast<std::int64_t>(*u));
    }
    // A 64-bit value beyond Int32 keeps its own type rather than lose its digits.
  }
  return out;
}

// Yields the same form as the constants above: namespace 0 and name Severity give "0:Severity".
// The two must match, or a field set under one spelling would not be found under the other.
std::string FieldKey(const QualifiedName& name) {
  std::string key = std::to_string(name.ns);
  key.push_back(':');
  key.append(name.name);
  return key;
}

// Writes the low bytes first and drops the higher ones: 0x0102 in 2 bytes gives 02 01. The count
// may be at most 8, as a shift of 64 or more is undefined.
void AppendLittleEndian(std::string& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The caller guarantees that offset plus bytes lies within the string. Each char goes through
// uint8_t first; where char is signed, a byte such as 0xFF would otherwise widen to all ones and
// overwrite the higher bytes.
std::uint64_t ReadLittleEndian(const std::string& in, std::size_t offset, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<std::uint8_t>(in[offset + i])} << (8 * i);
  }
  return value;
}

// Text passes only if it survives the trip to UTF-16 and back byte for byte.
bool IsUtf8(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

// Source "Tank1" and condition "Level" give "Tank1#Level". Both kinds of node id start from this
// text.
std::string ConditionText(std::u16string_view source, std::u16string_view condition) {
  std::string text = Utf16ToUtf8(source);
  text.push_back(kConditionSeparator);
  text.append(Utf16ToUtf8(condition));
  return text;
}

NodeId ByteStringNodeId(std::string text) {
  NodeId id;
  id.ns = kConditionNamespace;
  id.type = NodeId::Type::kByteString;
  id.text = std::move(text);
  return id;
}

}  // namespace

NodeId ConditionNodeId(std::u16string_view source, std::u16string_view condition) {
  return ByteStringNodeId(ConditionText(source, condition));
}

// Appends the suffix to the condition's own text, for example "Tank1#Level#NormalState", so the
// two ids of one condition differ only in their ending.
NodeId NormalStateNodeId(std::u16string_view source, std::u16string_view condition) {
  std::string text = ConditionText(source, condition);
  text.append(kNormalStateSuffix);
  return ByteStringNodeId(std::move(text));
}

// Reverses ConditionNodeId and NormalStateNodeId. Any output may be null, and none is written
// unless the whole id is accepted. Passing null for normal_state means that only condition ids are
// wanted, so a NormalState id is then refused.
bool ParseConditionNodeId(const NodeId& id, std::u16string* source, std::u16string* condition,
                          bool* normal_state) {
  if (id.ns != kConditionNamespace || id.type != NodeId::Type::kByteString) return false;
  std::string_view text = id.text;
  const bool is_normal_state = text.ends_with(kNormalStateSuffix);
  if (is_normal_state) {
    if (normal_state == nullptr) return false;
    text.remove_suffix(kNormalStateSuffix.size());
  }
  // Condition names hold no '#'; an item ID may.
  const std::size_t split = text.rfind(kConditionSeparator);
  // Both halves must be non-empty, so "#Level" and "Tank1#" are refused.
  if (split == std::string_view::npos || split == 0 || split + 1 == text.size()) return false;
  const std::string_view source_text = text.substr(0, split);
  const std::string_view condition_text = text.substr(split + 1);
  // Malformed bytes would convert to names whose rebuilt id differs from the one given, letting
  // several ids stand for one condition.
  if (!IsUtf8(source_text) || !IsUtf8(condition_text)) return false;
  if (source != nullptr) *source = Utf8ToUtf16(source_text);
  if (condition != nullptr) *condition = Utf8ToUtf16(condition_text);
  if (normal_state != nullptr) *normal_state = is_normal_state;
  return true;
}

// Time and cookie let ParseEventId find the condition activation again; the serial keeps apart
// events that share both.
std::string MakeEventId(FileTime active_time, std::uint32_t cookie, std::uint64_t serial) {
  std::string id;
  id.reserve(kEventIdSize);
  AppendLittleEndian(id, active_time, kEventIdTimeBytes);
  AppendLittleEndian(id, cookie, kEventIdCookieBytes);
  AppendLittleEndian(id, serial, kEventIdSerialBytes);
  return id;
}

// The size is the only test, and the serial is not handed back. Ids of events other than
// conditions parse too and yield time 0 and cookie 0, so the caller has to expect those values.
bool ParseEventId(const std::string& event_id, FileTime* active_time, std::uint32_t* cookie) {
  if (event_id.size() != kEventIdSize) return false;
  if (active_time != nullptr) *active_time = ReadLittleEndian(event_id, 0, kEventIdTimeBytes);
  if (cookie != nullptr) {
    *cookie = static_cast<std::uint32_t>(
        ReadLittleEndian(event_id, kEventIdTimeBytes, kEventIdCookieBytes));
  }
  return true;
}

EventMapper::EventMapper(const EventServer& events, const EventCatalog& catalog,
                         std::string server_uri)
    : events_(events), catalog_(catalog), server_uri_(std::move(server_uri)) {
  for (const OwnEventType& type : catalog_.own_types()) {
    TypeKeys keys;
    // Keeps the address of the catalog's entry, which therefore has to stay in place for as long
    // as the mapper is used.
    keys.type = &type;
    for (const OwnEventField& field : type.fields) {
      // Attribute id 0 marks the field for the category name. It has no engine attribute behind
      // it, so Map fills it from the type.
      if (field.attribute_id == 0) {
        keys.category_key = FieldKey(field.browse_name);
        continue;
      }
      keys.attributes.push_back(
          AttributeKey{field.attribute_id, FieldKey(field.browse_name), field.data_type});
      // Remembered so that Map can also copy this attribute into the standard Comment field.
      if (field.browse_name.name == Utf16ToUtf8(kAckCommentName)) {
        keys.ack_comment = field.attribute_id;
      }
    }
    keys_.emplace(type.category, std::move(keys));
  }
}

// Returns the limits of the notification's condition by sub-condition name, from the cache if the
// entry still fits and otherwise from the engine. The result is a copy, so it stays valid when
// another thread replaces the entry.
std::vector<std::pair<std::u16string, double>> EventMapper::LimitsOf(
    const EventNotification& n) const {
  const std::pair<std::u16string, std::u16string> key{n.source, n.condition};
  {
    // Held only for the lookup and released before the engine is queried, so a slow query does not
    // block other mappings. Two threads may therefore query the same condition, and the later
    // store wins.
    std::scoped_lock lock(mu_);
    const auto it = limits_.find(key);
    // A new activation (kChangeSubCondition) reads them afresh, so that limits the engine
    // redefined show from the next activation on.
    if (it != limits_.end() && it->second.category == n.category &&
        (n.change_mask & kChangeSubCondition) == 0 &&
        (n.sub_condition.empty() ||
         std::find(it->second.sub_conditions.begin(), it->second.sub_conditions.end(),
                   n.sub_condition) != it->second.sub_conditions.end())) {
      return it->second.limits;
    }
  }
  ConditionState state;
  // A failure is not cached: this event goes without limits and the next one that misses the cache
  // asks again.
  if (Failed(events_.QueryCondition(n.source, n.condition, &state))) return {};
  CachedLimits cached{state.category, std::move(state.sub_conditions),
                      std::move(state.sub_condition_limits)};
  // Copied before the entry is moved into the map, which leaves the local one emptied.
  std::vector<std::pair<std::u16string, double>> limits = cached.limits;
  std::scoped_lock lock(mu_);
  limits_.insert_or_assign(key, std::move(cached));
  return limits;
}

// Builds the complete event for one notification. Fields that do not apply are left unset rather
// than given a placeholder, and each call uses up one serial.
UaEvent EventMapper::Map(const EventNotification& n, DateTime receive_time) const {
  UaEvent event;
  const auto found = keys_.find(n.category);
  // Null for a category the catalog does not know. The event then keeps its standard fields but
  // gets no category, attribute, limit or NormalState fields.
  const TypeKeys* keys = found == keys_.end() ? nullptr : &found->second;
  if (keys != nullptr) {
    event.event_type = keys->type->node_id;
  } else {
    // A category registered after the catalog was made: the standard type of its event type.
    const std::uint32_t standard = n.event_type == kConditionEvent ? EventNs0::kAlarmConditionType
                                   : n.event_type == kTrackingEvent
                                       ? EventNs0::kAuditUpdateEventType
                                       : EventNs0::kSystemEventType;
    event.event_type = NodeId::Numeric(0, standard);
  }
  const bool condition = n.event_type == kConditionEvent;
  // Only condition events carry the time and cookie of an activation; the others hold zeros there.
  const FileTime id_time = condition ? n.active_time : 0;
  const std::uint32_t id_cookie = condition ? n.cookie : 0;
  event.Set(std::string(kEventIdKey),
            Scalar(BuiltinType::kByteString, MakeEventId(id_time, id_cookie, NextSerial())));
  event.Set(std::string(kEventTypeKey), NodeIdValue(event.event_type));
  const std::string source = Utf16ToUtf8(n.source);
  const NodeId source_node = NodeId::String(catalog_.item_namespace(), source);
  event.Set(std::string(kSourceNodeKey), NodeIdValue(source_node));
  event.Set(std::string(kSourceNameKey), StringValue(source));
  event.Set(std::string(kTimeKey), DateTimeValue(ToUaDateTime(n.time)));
  event.Set(std::string(kReceiveTimeKey), DateTimeValue(receive_time));
  event.Set(std::string(kMessageKey), TextValue(Utf16ToUtf8(n.message)));
  event.Set(std::string(kSeverityKey), UInt16Value(n.severity));

  if (keys != nullptr) {
    event.Set(keys->category_key, StringValue(keys->type->name));
    for (const auto& held : n.attributes) {
      const std::uint32_t id = held.first;
      const auto attribute =
          std::find_if(keys->attributes.begin(), keys->attributes.end(),
                       [id](const AttributeKey& a) { return a.attribute_id == id; });
      // An attribute for which the type declares no field is dropped.
      if (attribute == keys->attributes.end()) continue;
      event.Set(attribute->key, AttributeValue(held.second, attribute->data_type));
    }
  }

  if (n.event_type == kTrackingEvent) {
    event.Set(std::string(kActionTimeStampKey), DateTimeValue(ToUaDateTime(n.time)));
    event.Set(std::string(kStatusKey), BoolValue(true));
    event.Set(std::string(kServerIdKey), StringValue(server_uri_));
    event.Set(std::string(kClientAuditEntryIdKey), StringValue(std::string()));
    event.Set(std::string(kClientUserIdKey), StringValue(Utf16ToUtf8(n.actor)));
  }
  // Everything below belongs to conditions alone.
  if (!condition) return event;

  const bool enabled = (n.new_state & kConditionEnabled) != 0;
  const bool active = (n.new_state & kConditionActive) != 0;
  const bool acked = (n.new_state & kConditionAcked) != 0;
  event.Set(std::string(kConditionIdKey), NodeIdValue(ConditionNodeId(n.source, n.condition)));
  event.Set(std::string(kConditionClassIdKey),
            NodeIdValue(NodeId::Numeric(0, EventNs0::kProcessConditionClassType)));
  event.Set(std::string(kConditionClassNameKey), TextValue(std::string(kProcessClassName)));
  event.Set(std::string(kConditionNameKey), StringValue(Utf16ToUtf8(n.condition)));
  event.Set(std::string(kBranchIdKey), NodeIdValue(NodeId()));
  // A condition stays of interest until it is both inactive and acknowledged: inactive but
  // unacknowledged gives true, inactive and acknowledged gives false.
  event.Set(std::string(kRetainKey), BoolValue(active || !acked));
  SetState(event, kEnabledStateKey, kEnabledStateIdKey, enabled, "Enabled", "Disabled");
  event.Set(std::string(kQualityKey),
            Scalar(BuiltinType::kStatusCode, std::uint64_t{QualityToStatus(n.quality)}));
  // The engine keeps no earlier severity: the last one is the one that stands.
  event.Set(std::string(kLastSeverityKey), UInt16Value(n.severity));
  if (keys != nullptr && keys->ack_comment != 0) {
    const auto comment = std::find_if(n.attributes.begin(), n.attributes.end(),
                                      [&](const auto& a) { return a.first == keys->ack_comment; });
    // The field is set only from a string attribute; an absent or differently typed comment leaves
    // it out.
    if (comment != n.attributes.end() && comment->second.vt() == VT_BSTR) {
      event.Set(std::string(kCommentKey), TextValue(comment->second.bstr_utf8()));
    }
  }
  event.Set(std::string(kClientUserIdKey), StringValue(Utf16ToUtf8(n.actor)));
  SetState(event, kAckedStateKey, kAckedStateIdKey, acked, "Acknowledged", "Unacknowledged");
  // Always true, since no confirmation state is read from the notification.
  SetState(event, kConfirmedStateKey, kConfirmedStateIdKey, true, "Confirmed", "Unconfirmed");
  SetState(event, kActiveStateKey, kActiveStateIdKey, active, "Active", "Inactive");
  event.Set(std::string(kInputNodeKey), NodeIdValue(source_node));
  event.Set(std::string(kSuppressedOrShelvedKey), BoolValue(false));

  // Zero matches neither alarm type below, so an unknown category skips both branches.
  const std::uint32_t base = keys != nullptr ? keys->type->base_type : 0;
  if (base == EventNs0::kExclusiveLimitAlarmType) {
    // The current limit state exists only while the alarm is active. An active "HI" gives state
    // High with its node; an inactive alarm gets no state but still reports its limits below.
    if (const LimitStateInfo* state = active ? LimitStateOf(n.sub_condition) : nullptr) {
      event.Set(std::string(kLimitStateKey), TextValue(std::string(state->state)));
      event.Set(std::string(kLimitStateIdKey), NodeIdValue(NodeId::Numeric(0, state->state_node)));
    }
    for (const auto& [name, limit] : LimitsOf(n)) {
      if (const LimitStateInfo* state = LimitStateOf(name)) {
        event.Set(std::string(state->limit_key), DoubleValue(limit));
      }
    }
  } else if (base == EventNs0::kOffNormalAlarmType) {
    // Uses the same source and condition as the ConditionId, so ParseConditionNodeId can lead back
    // from this node to the condition.
    event.Set(std::string(kNormalStateKey), NodeIdValue(NormalStateNodeId(n.source, n.condition)));
  }
  return event;
}

UaEvent EventMapper::RefreshStart(DateTime now) const {
  return RefreshEvent(EventNs0::kRefreshStartEventType, now);
}

UaEvent EventMapper::RefreshEnd(DateTime now) const {
  return RefreshEvent(EventNs0::kRefreshEndEventType, now);
}

// Shared by the start and end markers of a refresh. The Server object is the source, and one
// passed time serves as both Time and ReceiveTime. With time and cookie zero, the serial alone
// tells one marker's EventId from another's.
UaEvent EventMapper::RefreshEvent(std::uint32_t type, DateTime now) const {
  UaEvent event;
  event.event_type = NodeId::Numeric(0, type);
  event.Set(std::string(kEventIdKey),
            Scalar(BuiltinType::kByteString, MakeEventId(0, 0, NextSerial())));
  event.Set(std::string(kEventTypeKey), NodeIdValue(event.event_type));
  event.Set(std::string(kSourceNodeKey), NodeIdValue(NodeId::Numeric(0, EventNs0::kServer)));
  event.Set(std::string(kSourceNameKey), StringValue(std::string(kServerName)));
  event.Set(std::string(kTimeKey), DateTimeValue(now));
  event.Set(std::string(kReceiveTimeKey), DateTimeValue(now));
  event.Set(std::string(kMessageKey), TextValue(std::string()));
  event.Set(std::string(kSeverityKey), UInt16Value(kMinSeverity));
  return event;
}

// Increments first and returns the new value. The counter changes inside a const method because
// Map and the refresh methods are const and all draw from it.
std::uint64_t EventMapper::NextSerial() const { return ++serial_; }

}  // namespace t35::ua
