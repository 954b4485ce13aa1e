// The Call service: the methods of conditions and of ConditionRefresh that the server offers.
//
//   method                    object                          input arguments
//   ConditionRefresh i=3875   ConditionType i=2782 or the     SubscriptionId UInt32
//                             Server object i=2253
//   ConditionRefresh2 i=12912 as ConditionRefresh             SubscriptionId UInt32,
//                                                             MonitoredItemId UInt32
//   Acknowledge i=9111        a condition ns=1;b=<source>#    EventId ByteString,
//                             <condition name>                Comment LocalizedText
//   AddComment i=9029         a condition                     EventId ByteString,
//                             (as Acknowledge)                Comment LocalizedText
//
// Results per method (CallMethodResult.status_code):
//   Good
//   BadNodeIdUnknown                  a condition NodeId whose condition the engine does not
//                                     have (or the server serves no events)
//   BadMethodInvalid                  a method that is none of the above, or not one of the
//                                     object's (a refresh on another object, Acknowledge on
//                                     something that is no condition)
//   BadArgumentsMissing / BadTooManyArguments   fewer / more input arguments than the method's
//   BadInvalidArgument                an argument of the wrong type; input_argument_results
//                                     then says which (BadTypeMismatch)
//   BadEventIdUnknown                 an EventId that is not the condition's current activation
//                                     (or not 20 bytes)
//   BadConditionBranchAlreadyAcked    Acknowledge of an acknowledged activation
//   ConditionRefresh's: BadSubscriptionIdInvalid, BadMonitoredItemIdInvalid,
//                       BadRefreshInProgress (SubscriptionService::ConditionRefresh)
// Service result: BadNothingToDo for no method, BadTooManyOperations for more than
// kMaxMethodsPerCall.
//
// Threads: Call is thread-safe and never waits on a device (the event server's calls return at
// once); it calls the refresh function with no lock of its own held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_types.h"
#include "toolkit/event_server.h"

namespace t35::ua {

class MethodService {
 public:
  static constexpr std::size_t kMaxMethodsPerCall = 1000;

  // ConditionRefresh for the calling session: SubscriptionService::ConditionRefresh's answer.
  using Refresh =
      std::function<StatusCode(std::uint32_t subscription_id, std::uint32_t monitored_item_id)>;

  // `events` (null: the server serves no events, so there are no conditions) must outlive the
  // service.
  explicit MethodService(EventServer* events) : events_(events) {}

  // The results of `request`'s methods. `user` names the caller to the engine (the
  // acknowledger, the comment's author); it must not be empty. `refresh` may be empty: a
  // refresh then answers BadSubscriptionIdInvalid (the session has no subscriptions).
  CallResponse Call(const CallRequest& request, const std::u16string& user,
                    const Refresh& refresh) const;

 private:
  CallMethodResult CallOne(const CallMethodRequest& method, const std::u16string& user,
                           const Refresh& refresh) const;
  CallMethodResult CallOnCondition(const CallMethodRequest& method,
                                   const std::u16string& user) const;

  EventServer* events_;
};

// The name the engine records for an OPC UA session's acknowledgements and comments:
// "OPC UA session <name>", or the session's id when it has no name.
std::u16string SessionUser(const std::string& session_name, std::uint32_t session_key);

}  // namespace t35::ua
