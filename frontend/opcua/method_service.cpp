/*
 * Runs the methods of a Call request in order and gives each its own result, so one that fails
 * does not stop the rest. The method id decides the path: a refresh goes to the function the
 * caller passed in, while an acknowledgement or a comment goes to the event server once its
 * condition is found. On both paths the arguments are checked for count and type before their
 * values are read, because the reading code relies on that check.
 */
#include "frontend/opcua/method_service.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/ua_status.h"
#include "platform/text.h"

namespace t35::ua {

namespace {

bool IsNs0(const NodeId& id, std::uint32_t numeric) { return id == NodeId::Numeric(0, numeric); }

// Whether `v` is a scalar of `type`.
bool IsScalar(const Variant& v, BuiltinType type) {
  // The size test is what lets callers read elements[0] after this check.
  return v.type == type && !v.is_array && v.elements.size() == 1;
}

// Checks the count and the types of the input arguments: Good, or the method's status with
// `result` filled.
StatusCode CheckArguments(const CallMethodRequest& method, std::span<const BuiltinType> types,
                          CallMethodResult* result) {
  const std::vector<Variant>& args = method.input_arguments;
  // A wrong count is reported without per-argument results; those are filled only for a type
  // mismatch.
  if (args.size() < types.size()) return kBadArgumentsMissing;
  if (args.size() > types.size()) return kBadTooManyArguments;
  bool mismatch = false;
  std::vector<StatusCode> codes;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool ok = IsScalar(args[i], types[i]);
    mismatch = mismatch || !ok;
    // Good arguments get a code too, so that positions match: a wrong second argument of two gives
    // {Good, BadTypeMismatch}.
    codes.push_back(ok ? kGood : kBadTypeMismatch);
  }
  if (!mismatch) return kGood;
  result->input_argument_results = std::move(codes);
  return kBadInvalidArgument;
}

std::uint32_t UInt32Of(const Variant& v) {
  // Call only after CheckArguments accepted a UInt32: the value is read from the 64-bit
  // alternative, and std::get throws if the element holds another one.
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(v.elements[0]));
}

// The status of the event server's answer to an acknowledgement or a comment.
StatusCode ConditionCallStatus(HResult hr) {
  if (hr == S_OK) return kGood;
  // This is a success code, so a plain Succeeded test would report a repeated acknowledgement as
  // Good; hence the exact comparisons.
  if (hr == OPC_S_ALREADYACKED) return kBadConditionBranchAlreadyAcked;
  if (hr == OPC_E_INVALIDTIME) return kBadEventIdUnknown;
  if (hr == E_INVALIDARG) return kBadNodeIdUnknown;
  return kBadInternalError;
}

}  // namespace

std::u16string SessionUser(const std::string& session_name, std::uint32_t session_key) {
  std::string user = "OPC UA session ";
  // An unnamed session with key 42 becomes "OPC UA session 42", so the name is not empty in either
  // case.
  if (session_name.empty()) {
    user += std::to_string(session_key);
  } else {
    user += session_name;
  }
  return Utf8ToUtf16(user);
}

CallResponse MethodService::Call(const CallRequest& request, const std::u16string& user,
                                 const Refresh& refresh) const {
  CallResponse r;
  if (request.methods_to_call.empty()) {
    // Both size errors refuse the request as a whole: no method runs and the result list stays
    // empty.
    r.response_header.service_result = kBadNothingToDo;
    return r;
  }
  if (request.methods_to_call.size() > kMaxMethodsPerCall) {
    r.response_header.service_result = kBadTooManyOperations;
    return r;
  }
  r.results.reserve(request.methods_to_call.size());
  for (const CallMethodRequest& method : request.methods_to_call) {
    r.results.push_back(CallOne(method, user, refresh));
  }
  return r;
}

CallMethodResult MethodService::CallOne(const CallMethodRequest& method,
                                        const std::u16string& user,
                                        const Refresh& refresh) const {
  CallMethodResult result;
  const bool refresh1 = IsNs0(method.method_id, EventNs0::kConditionRefreshMethod);
  const bool refresh2 = IsNs0(method.method_id, EventNs0::kConditionRefresh2Method);
  if (refresh1 || refresh2) {
    // The object is checked before the arguments, so a refresh on a wrong object answers
    // BadMethodInvalid whatever its arguments are.
    if (!IsNs0(method.object_id, EventNs0::kConditionType) &&
        !IsNs0(method.object_id, EventNs0::kServer)) {
      result.status_code = kBadMethodInvalid;
      return result;
    }
    static constexpr BuiltinType kRefreshArgs[] = {BuiltinType::kUInt32, BuiltinType::kUInt32};
    // One type list serves both methods: ConditionRefresh is checked against its first entry,
    // ConditionRefresh2 against both.
    result.status_code =
        CheckArguments(method, std::span(kRefreshArgs).first(refresh2 ? 2 : 1), &result);
    if (IsBad(result.status_code)) return result;
    const std::uint32_t subscription = UInt32Of(method.input_arguments[0]);
    // ConditionRefresh names no item, so the refresh function gets 0 in its place.
    const std::uint32_t item = refresh2 ? UInt32Of(method.input_arguments[1]) : 0;
    result.status_code = refresh ? refresh(subscription, item) : kBadSubscriptionIdInvalid;
    return result;
  }
  if (IsNs0(method.method_id, EventNs0::kAcknowledgeMethod) ||
      IsNs0(method.method_id, EventNs0::kAddCommentMethod)) {
    return CallOnCondition(method, user);
  }
  result.status_code = kBadMethodInvalid;
  return result;
}

CallMethodResult MethodService::CallOnCondition(const CallMethodRequest& method,
                                                const std::u16string& user) const {
  CallMethodResult result;
  std::u16string source;
  std::u16string condition;
  bool normal_state = false;
  if (!ParseConditionNodeId(method.object_id, &source, &condition, &normal_state) ||
      normal_state) {
    // The object is no condition: it has no such method.
    result.status_code = kBadMethodInvalid;
    return result;
  }
  ConditionState state;
  // The query only establishes that the condition exists; the state it returns is not used. It
  // comes before the argument check, so an unknown condition is reported even if the arguments are
  // wrong too.
  if (events_ == nullptr || Failed(events_->QueryCondition(source, condition, &state))) {
    result.status_code = kBadNodeIdUnknown;
    return result;
  }
  static constexpr BuiltinType kArgs[] = {BuiltinType::kByteString, BuiltinType::kLocalizedText};
  result.status_code = CheckArguments(method, kArgs, &result);
  if (IsBad(result.status_code)) return result;
  // CheckArguments compares the type tag, not the alternative held, so get_if can still give null;
  // that answers BadEventIdUnknown.
  const auto* event_id = std::get_if<std::string>(&method.input_arguments[0].elements[0]);
  const auto& comment = std::get<LocalizedText>(method.input_arguments[1].elements[0]);
  FileTime active_time = 0;
  std::uint32_t cookie = 0;
  // The EventId carries the activation time and the cookie, which tell the event server which
  // activation is meant. One that parses but is refused with OPC_E_INVALIDTIME also ends as
  // BadEventIdUnknown.
  if (event_id == nullptr || !ParseEventId(*event_id, &active_time, &cookie)) {
    result.status_code = kBadEventIdUnknown;
    return result;
  }
  // Only the text of the comment is passed on; nothing else of the LocalizedText reaches the
  // engine.
  const std::u16string text = Utf8ToUtf16(comment.text);
  // Both methods share everything up to here and differ only in the engine call, so the method id
  // is looked at again.
  const HResult hr =
      IsNs0(method.method_id, EventNs0::kAcknowledgeMethod)
          ? events_->AckCondition(source, condition, active_time, cookie, user, text)
          : events_->CommentCondition(source, condition, active_time, cookie, user, text);
  result.status_code = ConditionCallStatus(hr);
  return result;
}

}  // namespace t35::ua
