// The endpoint mode of `tolvane35ctl events`: what it selects from a server's events and how an
// event's fields become the same EventLine the engine mode prints.
//
// Selection: the standard fields (kField order below), each named on BaseEventType, then one
// field 1:<name> per attribute name of the server's own event types (first seen order, each name
// once; the own field 1:Category is not an attribute). The own types are found by browsing from
// BaseEventType down HasSubtype: each namespace-1 subtype of a namespace-0 type is an own type
// whose numeric id is its category's id; its namespace-0 supertype says whether it is a tracking
// type (AuditUpdateEventType).
//
// Line: kind condition when ConditionId is set, tracking when the EventType is an own type
// deriving from AuditUpdateEventType, else simple; category the own EventType's numeric id;
// sub-condition the OPC AE limit state of LimitState/CurrentState (HighHigh HI_HI, High HI, Low
// LO, LowLow LO_LO; left out for other conditions); ack-required when not acknowledged (as the
// engine sets it); quality the OPC UA StatusCode as 0x%08X; attributes the own fields that hold
// a value, in their type's order (the category's, as the engine mode prints them).
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/opcua/ua_event_structures.h"
#include "frontend/opcua/ua_types.h"
#include "tools/tolvane35ctl/event_line.h"

namespace t35::ctl {

// The standard fields, in the order they are selected.
enum UaField : std::size_t {
  kFieldEventId,
  kFieldEventType,
  kFieldSourceName,
  kFieldTime,
  kFieldMessage,
  kFieldSeverity,
  kFieldConditionId,
  kFieldConditionName,
  kFieldActiveState,
  kFieldAckedState,
  kFieldRetain,
  kFieldQuality,
  kFieldLimitState,
  kFieldClientUserId,
  kFieldComment,
  kStandardFieldCount,
};

// An own event type as browsed: its category (numeric id) and namespace-0 supertype.
struct UaOwnType {
  std::uint32_t category = 0;
  std::uint32_t base_type = 0;
  // Its attributes in its own order, as indices into UaEventSelection::attributes.
  std::vector<std::size_t> attributes;
};

struct UaEventSelection {
  std::unordered_map<std::uint32_t, UaOwnType> own_types;  // by category
  std::vector<std::string> attributes;  // the select clause kStandardFieldCount + i names 1:<i>
  std::vector<ua::SimpleAttributeOperand> SelectClauses() const;
  // Adds an attribute of `type` (its name once to `attributes`).
  void AddAttribute(UaOwnType* type, const std::string& name);
};

// The line of one event whose fields follow the selection's clauses. False when the event is
// not one of the server's own types (RefreshStart, an overflow event): it has no category to
// print.
bool EventLineOfFields(const UaEventSelection& selection, const std::vector<ua::Variant>& fields,
                       EventLine* line);

// Whether the event is the server's EventQueueOverflowEvent (events of the item were dropped).
bool IsQueueOverflow(const std::vector<ua::Variant>& fields);

// The JSON text of a field value, as the engine mode prints the same value.
std::string JsonOfUaValue(const ua::Variant& value);

}  // namespace t35::ctl
