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
// Limits: a limit condition's limits come from the event server (QueryCondition); the mapper
// keeps them per (source, condition) and reads them again when the condition's category
// differs, its sub-condition is one it did not know, or a new activation (kChangeSubCondition)
// comes, so that limits the engine redefined show from the next activation on. A condition
// the event server does not know maps without limits (and is asked again next time).
//
// Threads: EventMapper is thread-safe (a notification may be mapped on any AE pool thread); it
// takes the event server's locks only through its const queries, and never while it holds its
// own lock (the limits cache's), which is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/ua_event.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"
#include "toolkit/event_server.h"

namespace t35::ua {

NodeId ConditionNodeId(std::u16string_view source, std::u16string_view condition);
NodeId NormalStateNodeId(std::u16string_view source, std::u16string_view condition);
// The source and condition of a condition NodeId (`normal_state`, when given, says whether it
// was the NormalState variable's). False for any other NodeId: another namespace or id type,
// no '#' or an empty source or condition, text that is not UTF-8, and a NormalState id when
// `normal_state` is null. The condition is the text after the last '#' (condition names hold
// none; item IDs may). Whether such a condition exists is the caller's to check.
bool ParseConditionNodeId(const NodeId& id, std::u16string* source, std::u16string* condition,
                          bool* normal_state = nullptr);

// EventIds: 20 bytes, the activation's time (8, little-endian), its cookie (4) and a serial
// number (8, little-endian) unique within the mapper, so that every notification has its own
// EventId and an Acknowledge can name the activation it answers. Events that are not
// conditions carry time 0 and cookie 0.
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
  // The field keys of one own type, made once.
  struct AttributeKey {
    std::uint32_t attribute_id;
    std::string key;  // "1:CV"
    std::uint32_t data_type;
  };
  struct TypeKeys {
    const OwnEventType* type = nullptr;
    std::string category_key;             // "1:Category"
    std::vector<AttributeKey> attributes;  // in category order
    std::uint32_t ack_comment = 0;         // the "ACK COMMENT" attribute's id; 0: none
  };
  struct CachedLimits {
    std::uint32_t category = 0;
    std::vector<std::u16string> sub_conditions;
    std::vector<std::pair<std::u16string, double>> limits;
  };

  std::uint64_t NextSerial() const;
  // The limits of the notification's condition (see "Limits" above).
  std::vector<std::pair<std::u16string, double>> LimitsOf(const EventNotification& n) const;
  UaEvent RefreshEvent(std::uint32_t type, DateTime now) const;

  const EventServer& events_;
  const EventCatalog& catalog_;
  const std::string server_uri_;
  std::unordered_map<std::uint32_t, TypeKeys> keys_;  // by category; immutable after construction
  mutable std::atomic<std::uint64_t> serial_{0};
  mutable std::mutex mu_;
  // By (source, condition name).
  mutable std::map<std::pair<std::u16string, std::u16string>, CachedLimits>
      limits_;  // guarded by mu_
};

}  // namespace t35::ua
