/*
 * Drives MethodService::Call against an EventServer holding one active condition that needs
 * acknowledging, and checks the status each method call gets back. The fixture derives two
 * EventIds from that condition, one for its current activation and one for another. CallOne wraps
 * a single method in a request and supplies the refresh callback, which collects its arguments in
 * refreshed. The rows of the big table share one condition, so their order is part of the test.
 */
#include "frontend/opcua/method_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/ua_status.h"
#include "toolkit/event_server.h"
#include "toolkit/task_pool.h"
#include "toolkit/timer_queue.h"

namespace t35::ua {
namespace {

constexpr std::uint32_t kLimitCategory = 0xEC000100;
constexpr std::uint32_t kAckComment = 0xEA000000;
constexpr FileTime kActiveTime = 133'000'000'000'000'000;
const std::u16string kUser = u"OPC UA session test";

Variant Scalar(BuiltinType type, VariantElement element) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}
Variant UInt32(std::uint32_t n) { return Scalar(BuiltinType::kUInt32, std::uint64_t{n}); }
// ByteString and String both carry a std::string element, so only the type tag tells them apart;
// the case with a String EventId relies on that.
Variant Bytes(std::string s) { return Scalar(BuiltinType::kByteString, std::move(s)); }
Variant Text(const std::string& s) {
  return Scalar(BuiltinType::kLocalizedText, LocalizedText{"en", s});
}

CallMethodRequest Method(NodeId object, std::uint32_t method, std::vector<Variant> args) {
  return CallMethodRequest{std::move(object), NodeId::Numeric(0, method), std::move(args)};
}

// The fixture gives this same definition to the server and to the condition. Its one attribute is
// where the table test later looks for the text of AddComment.
EventCategory LimitCategory() {
  return EventCategory{kLimitCategory,
                       u"Limit",
                       kConditionEvent,
                       {{kAckComment, std::u16string(kAckCommentName), VT_BSTR}}};
}

class MethodServiceTest : public ::testing::Test {
 protected:
  // The category is registered before the condition name that refers to it, and acknowledgement is
  // required before activation, so each test starts with an active condition waiting to be
  // acknowledged.
  void SetUp() override {
    ASSERT_EQ(events.RegisterCategory(LimitCategory()), S_OK);
    ASSERT_EQ(events.RegisterConditionName(u"LIMIT_EXCEEDED", {u"HI"}, kLimitCategory), S_OK);
    ASSERT_EQ(events.FindOrCreateCondition(u"Tank.Level", u"LIMIT_EXCEEDED", &condition), S_OK);
    ASSERT_EQ(condition->SetCategory(LimitCategory()), S_OK);
    ASSERT_EQ(condition->DefineSubCondition(u"HI", 700), S_OK);
    ASSERT_EQ(condition->SetAckRequired(true), S_OK);
    ASSERT_EQ(condition->Activate(kActiveTime), S_OK);
    ConditionState state;
    ASSERT_EQ(events.QueryCondition(u"Tank.Level", u"LIMIT_EXCEEDED", &state), S_OK);
    event_id = MakeEventId(state.active_time, state.cookie, 77);
    // Same cookie, but an active time one tick later, so the ID points at this condition in an
    // activation it does not have.
    stale_id = MakeEventId(state.active_time + 1, state.cookie, 78);
  }

  // One method's result, the refresh function recording what it was asked.
  CallMethodResult CallOne(const CallMethodRequest& method, const MethodService& service) {
    CallRequest request;
    request.methods_to_call = {method};
    // Plays the subscription service, in which only subscription 5 exists. The pair is recorded
    // before the answer, so a refused subscription such as 6 still shows up in refreshed.
    const CallResponse r = service.Call(request, kUser, [this](std::uint32_t s, std::uint32_t i) {
      refreshed.emplace_back(s, i);
      return s == 5 ? kGood : kBadSubscriptionIdInvalid;
    });
    EXPECT_EQ(r.response_header.service_result, kGood);
    if (r.results.size() == 1) return r.results[0];
    // No case expects BadInternalError, so a wrong number of results fails the caller's status
    // check instead of reading past the vector.
    CallMethodResult missing;
    missing.status_code = kBadInternalError;
    return missing;
  }

  const NodeId tank = ConditionNodeId(u"Tank.Level", u"LIMIT_EXCEEDED");
  FakeClock clock;
  TimerQueue timers;
  TaskPool pool{2};
  // Constructed from the pool, timers and clock, so it must stay declared after them; destruction
  // runs in reverse, so it also goes before them.
  EventServer events{pool, timers, clock, u"%s %s"};
  std::shared_ptr<EventCondition> condition;
  std::string event_id;
  std::string stale_id;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> refreshed;
};

// A row sees what earlier rows did. The refused calls ahead of the good Acknowledge must leave the
// condition alone, or that row would get BadConditionBranchAlreadyAcked. ConditionRefresh on the
// condition passes no arguments yet wants BadMethodInvalid, so the method must be matched to the
// object before its arguments are counted.
TEST_F(MethodServiceTest, EachMethodAnswersPerCase) {
  const MethodService service(&events);
  const std::uint32_t ack = EventNs0::kAcknowledgeMethod;
  const std::uint32_t comment = EventNs0::kAddCommentMethod;
  const NodeId server = NodeId::Numeric(0, EventNs0::kServer);
  const NodeId condition_type = NodeId::Numeric(0, EventNs0::kConditionType);
  struct Case {
    const char* name;
    CallMethodRequest method;
    StatusCode want;
    // Empty by default, so a row that lists nothing also checks that no per-argument results come
    // back.
    std::vector<StatusCode> argument_results = {};
  };
  // In order: the acknowledgement and the comment change the condition.
  const std::vector<Case> cases = {
      {"an EventId of another length", Method(tank, ack, {Bytes("short"), Text("")}),
       kBadEventIdUnknown},
      {"an EventId of another activation", Method(tank, ack, {Bytes(stale_id), Text("")}),
       kBadEventIdUnknown},
      {"one argument", Method(tank, ack, {Bytes(event_id)}), kBadArgumentsMissing},
      {"three arguments", Method(tank, ack, {Bytes(event_id), Text(""), Text("")}),
       kBadTooManyArguments},
      {"an EventId that is a String",
       Method(tank, ack, {Scalar(BuiltinType::kString, event_id), Text("")}),
       kBadInvalidArgument,
       {kBadTypeMismatch, kGood}},
      {"an unknown condition",
       Method(ConditionNodeId(u"Nope", u"LIMIT_EXCEEDED"), ack, {Bytes(event_id), Text("")}),
       kBadNodeIdUnknown},
      {"Acknowledge on the Server object", Method(server, ack, {Bytes(event_id), Text("")}),
       kBadMethodInvalid},
      {"Acknowledge on a NormalState variable",
       Method(NormalStateNodeId(u"Tank.Level", u"LIMIT_EXCEEDED"), ack,
              {Bytes(event_id), Text("")}),
       kBadMethodInvalid},
      {"a method conditions do not have", Method(tank, 11492, {}), kBadMethodInvalid},
      {"Acknowledge", Method(tank, ack, {Bytes(event_id), Text("seen")}), kGood},
      {"Acknowledge again", Method(tank, ack, {Bytes(event_id), Text("")}),
       kBadConditionBranchAlreadyAcked},
      {"AddComment", Method(tank, comment, {Bytes(event_id), Text("on it")}), kGood},
      {"AddComment on another activation", Method(tank, comment, {Bytes(stale_id), Text("x")}),
       kBadEventIdUnknown},
      {"ConditionRefresh", Method(condition_type, EventNs0::kConditionRefreshMethod, {UInt32(5)}),
       kGood},
      {"ConditionRefresh of another subscription",
       Method(server, EventNs0::kConditionRefreshMethod, {UInt32(6)}), kBadSubscriptionIdInvalid},
      {"ConditionRefresh2",
       Method(server, EventNs0::kConditionRefresh2Method, {UInt32(5), UInt32(9)}), kGood},
      {"ConditionRefresh2 without its item",
       Method(server, EventNs0::kConditionRefresh2Method, {UInt32(5)}), kBadArgumentsMissing},
      {"ConditionRefresh with an Int32",
       Method(server, EventNs0::kConditionRefreshMethod,
              {Scalar(BuiltinType::kInt32, std::int64_t{5})}),
       kBadInvalidArgument,
       {kBadTypeMismatch}},
      {"ConditionRefresh on the Objects folder",
       Method(NodeId::Numeric(0, 85), EventNs0::kConditionRefreshMethod, {UInt32(5)}),
       kBadMethodInvalid},
      {"ConditionRefresh on a condition", Method(tank, EventNs0::kConditionRefreshMethod, {}),
       kBadMethodInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallMethodResult r = CallOne(c.method, service);
    EXPECT_EQ(r.status_code, c.want);
    EXPECT_EQ(r.input_argument_results, c.argument_results);
  }
  // ConditionRefresh passes 0 as the item, ConditionRefresh2 the item it was given. Refresh calls
  // refused for their arguments or their object must not reach the callback, which leaves three
  // entries.
  EXPECT_EQ(refreshed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                           {5, 0}, {6, 0}, {5, 9}}));
  ConditionState state;
  ASSERT_EQ(events.QueryCondition(u"Tank.Level", u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_FALSE(state.ack_required);
  EXPECT_EQ(state.acknowledger, kUser);
  bool commented = false;
  for (const auto& [id, value] : state.attributes) {
    // AddComment has replaced the "seen" of the Acknowledge, and the later "x" came with the stale
    // EventId, so it must not have landed.
    if (id == kAckComment) commented = value == t35::Variant::Str(u"on it");
  }
  EXPECT_TRUE(commented);
}

// An empty or oversized request fails as a whole, in the response header; a missing event server
// shows only in the result of the method concerned.
TEST_F(MethodServiceTest, CallLimitsAndAServerWithoutEvents) {
  const MethodService service(&events);
  CallRequest request;
  CallResponse r = service.Call(request, kUser, {});
  EXPECT_EQ(r.response_header.service_result, kBadNothingToDo);
  request.methods_to_call.resize(MethodService::kMaxMethodsPerCall + 1);
  r = service.Call(request, kUser, {});
  EXPECT_EQ(r.response_header.service_result, kBadTooManyOperations);

  const MethodService no_events(nullptr);
  EXPECT_EQ(CallOne(Method(tank, EventNs0::kAcknowledgeMethod, {Bytes(event_id), Text("")}),
                    no_events)
                .status_code,
            kBadNodeIdUnknown);
  // The next call passes an empty refresh function, so the service has to answer for the
  // subscription without calling it.
  request.methods_to_call = {
      Method(NodeId::Numeric(0, EventNs0::kServer), EventNs0::kConditionRefreshMethod,
             {UInt32(5)})};
  r = no_events.Call(request, kUser, {});  // the session has no subscription service
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].status_code, kBadSubscriptionIdInvalid);
}

// The number appears only when the name is empty.
TEST(SessionUser, NamesTheSessionOrItsId) {
  EXPECT_EQ(SessionUser("UaExpert", 3), u"OPC UA session UaExpert");
  EXPECT_EQ(SessionUser("", 3), u"OPC UA session 3");
}

}  // namespace
}  // namespace t35::ua
