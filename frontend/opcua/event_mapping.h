// How the engine's event notifications (OPC AE) become OPC UA events, by the usual AE-to-UA
// rules:
//   - every event: EventId (unique per notification, see MakeEventId), EventType (the own type
//     of its category, event_catalog.h), SourceNode (ns=1;s=<source>, the item), SourceName,
//     Time, ReceiveTime, Message, Severity (1..1000 as it stands), and the own fields: 1:Category
//     and one per attribute that holds a value ("1:CV", "1:LIMIT VALUE EXCEEDED", ...);
//   - tracking events, as AuditUpdateEventType: ActionTimeStamp, Status (true), ServerId,
//     ClientAuditEntryId, ClientUserId (the actor);
//   - condition events, as ConditionType and its subtypes: ConditionId (the condition node
//     below), ConditionClassId (ProcessConditionClassType), ConditionClassName, ConditionName,
//     BranchId (null), Retain (active, or inactive and not acknowledged), EnabledState and /Id,
//     Quality (the AE quality mapped as item qualities are), LastSeverity, Comment (the
//     acknowledgement comment attribute, when the category has one and it holds a value),
//     ClientUserId (the acknowledger), AckedState and /Id, ConfirmedState and /Id (always
//     confirmed: the engine has no confirmation), ActiveState and /Id, InputNode (the source),
//     SuppressedOrShelved (false);
//   - limit conditions (own types deriving from ExclusiveLimitAlarmType): LimitState/
//     CurrentState and /Id (HighHigh, High, Low, LowLow for HI_HI, HI, LO, LO_LO; null while
//     inactive) and HighHighLimit, HighLimit, LowLimit, LowLowLimit from the limits the
//     engine gave its enabled sub-conditions (EventServer's ConditionState);
//   - other conditions (OffNormalAlarmType): NormalState, the NodeId of the condition's
//     NormalState variable (NormalStateNodeId).
// RefreshStartEvent and RefreshEndEvent frame a ConditionRefresh.
//
// Node ids of conditions: a condition is the Object ns=1;b=<source>#<condition name> (a
// ByteString id, never equal to an item's String id), with the Variable
// ns=1;b=<source>#<condition name>#NormalState for off-normal alarms.
//
// Threads: EventMapper is thread-safe (a notification may be mapped on any AE pool thread); it
// takes the event server's locks only through its const queries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"
#include "toolkit/event_server.h"

namespace t35::ua {

NodeId ConditionNodeId(std::u16string_view source, std::u16string_view condition);
NodeId NormalStateNodeId(std::u16string_view source, std::u16string_view condition);
// The source and condition of a condition NodeId (`normal_state`, when given, says whether it
// was the NormalState variable's). False for any other NodeId.
bool ParseConditionNodeId(const NodeId& id, std::u16string* source, std::u16string* condition,
                          bool* normal_state = nullptr);

// EventIds: 20 bytes, the activation's time (8, little-endian), its cookie (4) and a serial
// number (8) unique within the process, so that every notification has its own EventId and an
// Acknowledge can name the activation it answers.
std::string MakeEventId(FileTime active_time, std::uint32_t cookie, std::uint64_t serial);
//   True with the activation's time and cookie; false for any other length.
bool ParseEventId(const std::string& event_id, FileTime* active_time, std::uint32_t* cookie);

class EventMapper {
 public:
  // `events` and `catalog` must outlive the mapper. `server_uri` is the ServerId of audit
  // events.
  EventMapper(const EventServer& events, const EventCatalog& catalog, std::string server_uri);

  // The OPC UA event of one notification, received at `receive_time`.
  UaEvent Map(const EventNotification& notification, DateTime receive_time) const;
  // The events that open and close a ConditionRefresh.
  UaEvent RefreshStart(DateTime now) const;
  UaEvent RefreshEnd(DateTime now) const;

  const EventCatalog& catalog() const { return catalog_; }

 private:
  std::uint64_t NextSerial() const;

  const EventServer& events_;
  const EventCatalog& catalog_;
  const std::string server_uri_;
  mutable std::atomic<std::uint64_t> serial_{0};
};

}  // namespace t35::ua
