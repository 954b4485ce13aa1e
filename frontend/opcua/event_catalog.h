// The event types OPC UA clients see: the standard ones of namespace 0 (BaseEventType and its
// subtypes) and one of the server's own per event category of the engine, made once from the
// engine's registered event space. Each own type derives from the standard type that fits its
// category, and carries one field (a Property) per attribute of the category, so that a client
// selects "CV" or "LIMIT VALUE EXCEEDED" by name, plus the field "1:Category" (the category's
// name).
//
//   category                                           own type derives from
//   condition, with a condition name whose sub-conditions are the four OPC AE limit states
//     (LO_LO, LO, HI, HI_HI)                           ExclusiveLimitAlarmType (i=9341)
//   any other condition category                      OffNormalAlarmType (i=10637)
//   simple                                             SystemEventType (i=2130)
//   tracking                                           AuditUpdateEventType (i=2099)
//
// NodeIds, all in the item namespace (1), none of which can equal an item's String NodeId:
//   own type            ns=1;i=<category id>, BrowseName 1:<category name>, an ObjectType
//   its field           a Guid NodeId: data1 = category id, data2 = 1 for "Category" or 2 for an
//                       attribute, data3 = 0, data4 = the attribute id (big-endian) in bytes
//                       0..3, then zeros; BrowseName 1:<attribute name>, a Variable of
//                       PropertyType (HasProperty from its type), DataType from the attribute's
//                       type (real Double, boolean Boolean, text String, integer Int32;
//                       others BaseDataType); the Category field is a String
//
// Threads: immutable after construction; every call is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_types.h"
#include "toolkit/event_server.h"

namespace t35::ua {

// Standard event and condition types and their members the server uses (namespace 0).
struct EventNs0 {
  static constexpr std::uint32_t kBaseEventType = 2041;
  static constexpr std::uint32_t kAuditUpdateEventType = 2099;
  static constexpr std::uint32_t kSystemEventType = 2130;
  static constexpr std::uint32_t kConditionType = 2782;
  static constexpr std::uint32_t kRefreshStartEventType = 2787;
  static constexpr std::uint32_t kRefreshEndEventType = 2788;
  static constexpr std::uint32_t kAcknowledgeableConditionType = 2881;
  static constexpr std::uint32_t kAlarmConditionType = 2915;
  static constexpr std::uint32_t kEventQueueOverflowEventType = 3035;
  static constexpr std::uint32_t kExclusiveLimitAlarmType = 9341;
  static constexpr std::uint32_t kOffNormalAlarmType = 10637;
  static constexpr std::uint32_t kProcessConditionClassType = 11164;
  // ExclusiveLimitStateMachineType's states.
  static constexpr std::uint32_t kHighHighState = 9329;
  static constexpr std::uint32_t kHighState = 9331;
  static constexpr std::uint32_t kLowState = 9333;
  static constexpr std::uint32_t kLowLowState = 9335;
  // Methods (the condition types' own method nodes, which every condition references).
  static constexpr std::uint32_t kAddCommentMethod = 9029;
  static constexpr std::uint32_t kAcknowledgeMethod = 9111;
  static constexpr std::uint32_t kConditionRefreshMethod = 3875;
  static constexpr std::uint32_t kConditionRefresh2Method = 12912;
  // References.
  static constexpr std::uint32_t kHasEventSource = 36;
  static constexpr std::uint32_t kGeneratesEvent = 41;
  static constexpr std::uint32_t kHasSubtype = 45;
  static constexpr std::uint32_t kHasNotifier = 48;
  static constexpr std::uint32_t kHasCondition = 9006;
  // The Server object.
  static constexpr std::uint32_t kServer = 2253;
};

// One field of an own type.
struct OwnEventField {
  NodeId node_id;
  QualifiedName browse_name;   // 1:<attribute name>, or 1:Category
  std::uint32_t attribute_id;  // the engine's attribute id; 0 for Category
  std::uint32_t data_type;     // namespace-0 DataType id
};

// An own event type.
struct OwnEventType {
  NodeId node_id;  // ns=1;i=<category id>
  std::uint32_t category = 0;
  std::uint32_t event_type = 0;  // the engine's kSimpleEvent / kTrackingEvent / kConditionEvent
  std::string name;              // the category's name (UTF-8): BrowseName and DisplayName
  std::uint32_t base_type = 0;   // the namespace-0 type it derives from
  std::vector<OwnEventField> fields;  // Category first, then the attributes in category order
};

class EventCatalog final : public EventTypes {
 public:
  // Builds the own types from the categories `events` holds now (the engine registers them once,
  // before the OPC UA server starts). `item_namespace` is the namespace of own nodes.
  explicit EventCatalog(const EventServer& events, std::uint16_t item_namespace = 1);

  bool IsEventType(const NodeId& type) const override;
  bool IsSubtypeOf(const NodeId& type, const NodeId& base) const override;

  const std::vector<OwnEventType>& own_types() const { return types_; }
  // The own type of a category, or null.
  const OwnEventType* TypeOfCategory(std::uint32_t category) const;
  // The own type whose NodeId is `id`, or null.
  const OwnEventType* FindType(const NodeId& id) const;
  // The own type and field whose NodeId is `id` (a Guid NodeId as above), or nulls.
  const OwnEventField* FindField(const NodeId& id, const OwnEventType** type) const;
  // The own types deriving directly from the namespace-0 type `base` (for its HasSubtype
  // references).
  std::vector<const OwnEventType*> SubtypesOf(std::uint32_t base) const;
  std::uint16_t item_namespace() const { return item_namespace_; }

 private:
  std::uint16_t item_namespace_;
  std::vector<OwnEventType> types_;
  std::unordered_map<std::uint32_t, std::size_t> index_;  // category id -> its type in types_
};

}  // namespace t35::ua
