/*
 * Runs conditions, simple events and tracking events through a real event server, or builds
 * notifications by hand, and checks the OPC UA fields and ids that come out. The usual path is
 * rig.server to rig.recorder to EventMapper::Map, after which UaEvent::Find looks a field up by
 * its key and compares it with an expected Variant. The tests build the EventCatalog from the
 * server after registering the categories they need, then the mapper on top of both. The last two
 * tests need no server: they check the free functions that make and parse condition NodeIds and
 * EventIds.
 */
#include "frontend/opcua/event_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontend/opcua/event_test_space.h"
#include "frontend/opcua/status_mapping.h"

namespace t35::ua {
namespace {

using namespace t35::ua::testing;

constexpr const char16_t* kTank = u"Line1.PLC1.Tank.Level";
constexpr const char16_t* kPump = u"Line1.PLC1.Pump.Run";
// FILETIME counts 100 ns ticks, so 10'000'000 is one second and kT1 to kT5 lie one second apart.
// Each step of a test gets its own time, so a field filled from the wrong step fails.
constexpr FileTime kT1 = kFileTimeUnixEpoch + 10'000'000;
constexpr FileTime kT2 = kT1 + 10'000'000;
constexpr FileTime kT3 = kT2 + 10'000'000;
constexpr FileTime kT4 = kT3 + 10'000'000;
constexpr FileTime kT5 = kT4 + 10'000'000;
// Five ticks after the latest event time, so ReceiveTime can't pass by being a copy of Time. The
// plain cast works because both types count 100 ns ticks from 1601.
constexpr DateTime kReceived = static_cast<DateTime>(kT5) + 5;

// Unqualified Variant is the OPC UA one here; the engine's own value type is spelled t35::Variant
// throughout. The element must already have the C++ type that the mapper stores, since the
// comparison covers the stored value as well as the type tag.
Variant Scalar(BuiltinType type, VariantElement element) {
  Variant v;
  v.type = type;
  v.elements.push_back(std::move(element));
  return v;
}
Variant Bool(bool b) { return Scalar(BuiltinType::kBoolean, b); }
Variant Str(std::string s) { return Scalar(BuiltinType::kString, std::move(s)); }
Variant Text(std::string s) {
  return Scalar(BuiltinType::kLocalizedText, LocalizedText{"", std::move(s)});
}
Variant Node(NodeId id) { return Scalar(BuiltinType::kNodeId, std::move(id)); }
// Unsigned values are held as 64-bit elements whatever their OPC UA width; only the type tag says
// UInt16.
Variant U16(std::uint64_t v) { return Scalar(BuiltinType::kUInt16, v); }
Variant Dbl(double d) { return Scalar(BuiltinType::kDouble, d); }
// Signed 64-bit element, unlike U16 and Status. The tick count goes in without an epoch shift.
Variant Date(FileTime t) { return Scalar(BuiltinType::kDateTime, static_cast<std::int64_t>(t)); }
Variant Status(StatusCode s) { return Scalar(BuiltinType::kStatusCode, std::uint64_t{s}); }
NodeId Ns0(std::uint32_t id) { return NodeId::Numeric(0, id); }
NodeId Item(const char* id) { return NodeId::String(1, id); }

// Drives a limit condition, a digital condition, a simple and a tracking event through a real
// event server and maps what its subscription received.
class EventMappingTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a rig whose
  // registration failed.
  void SetUp() override { ASSERT_TRUE(rig.registered); }

  // A limit condition of the tank: LO_LO 10, LO (disabled: no limit), HI 80, HI_HI 90; the
  // activations need an acknowledgement.
  std::shared_ptr<EventCondition> MakeTank() {
    // EXPECT rather than ASSERT in this helper: ASSERT returns from the function without a value,
    // which does not compile where a pointer is returned.
    std::shared_ptr<EventCondition> c;
    EXPECT_EQ(rig.server.FindOrCreateCondition(kTank, kLimitCondition, &c), S_OK);
    EXPECT_EQ(c->SetConditionMessage(0, true, u"Tank level"), S_OK);
    EXPECT_EQ(c->SetCategory(LimitCategory()), S_OK);
    const std::pair<const char16_t*, std::optional<double>> subs[] = {
        {u"LO_LO", 10.0}, {u"LO", std::nullopt}, {u"HI", 80.0}, {u"HI_HI", 90.0}};
    // Severity follows the order of the table: LO_LO 100, LO 200, HI 300, HI_HI 400. Reordering
    // the rows changes the 300 that the HI activation is expected to carry.
    std::uint32_t severity = 100;
    for (const auto& [name, limit] : subs) {
      EXPECT_EQ(c->DefineSubCondition(name, severity), S_OK);
      severity += 100;
      // LO is defined but gets no limit, which is how the mapped event comes to have no LowLimit
      // field while the other three limits are there.
      if (limit) {
        EXPECT_EQ(c->SetSubConditionLimit(name, *limit), S_OK);
      }
    }
    return c;
  }

  // The changes between BeginUpdate and CommitUpdate reach subscribers as one notification, which
  // the tests count on when they index what was received.
  void ActivateHi(EventCondition& tank, FileTime t, double cv) {
    tank.BeginUpdate();
    // This is why the activation maps to AckedState false; the pump condition, which never asks
    // for it, maps as acknowledged from the start.
    tank.SetAckRequired(true);
    tank.ActivateSubCondition(u"HI", t);
    tank.SetTime(t);
    tank.SetAttribute(kCvId, t35::Variant::R8(cv));
    // Stays 80 whatever limit the server holds. It only feeds the field "1:LIMIT VALUE EXCEEDED";
    // HighLimit comes from the server's sub-condition limits.
    tank.SetAttribute(kLimitValueExceededId, t35::Variant::R8(80));
    tank.CommitUpdate();
  }

  // GoogleTest makes a new fixture object for each test, so no conditions or recorded
  // notifications carry over from one test to the next.
  EventRig rig;
};

// The numbers 0 to 5 beside the steps are indexes into both `received` and `events`, and the table
// of cases refers to them. A step added in between shifts all the later ones.
TEST_F(EventMappingTest, NotificationsBecomeTheirUaEvents) {
  auto tank = MakeTank();
  ActivateHi(*tank, kT1, 85.5);  // 0
  tank->BeginUpdate();           // 1
  // Inactive but still unacknowledged, so Retain must stay true for event 1. It drops to false
  // only with the acknowledgement in event 2.
  tank->ReturnToNormal(kT2);
  tank->SetAttribute(kCvId, t35::Variant::R8(50));
  tank->CommitUpdate();
  ConditionState state;
  // The acknowledgement has to name the activation by time and cookie. The cookie is assigned by
  // the server, so it is read back here; the time is kT1, when HI became active, not kT2, when it
  // ended.
  ASSERT_EQ(rig.server.QueryCondition(kTank, kLimitCondition, &state), S_OK);
  ASSERT_EQ(rig.server.AckCondition(kTank, kLimitCondition, kT1, state.cookie, u"op", u"seen"),
            S_OK);  // 2
  std::shared_ptr<EventCondition> pump;
  ASSERT_EQ(rig.server.FindOrCreateCondition(kPump, kDigitalCondition, &pump), S_OK);
  ASSERT_EQ(pump->SetCategory(DigitalCategory()), S_OK);
  ASSERT_EQ(pump->DefineSubCondition(u"Default", 500), S_OK);
  // The pump gets no condition message, and the sub-condition's description is what shows up as
  // the Message of event 3.
  ASSERT_EQ(pump->SetSubConditionDescription(u"Default", u"Pump tripped"), S_OK);
  pump->BeginUpdate();  // 3
  pump->Activate(kT3);
  pump->SetAttribute(kNormalStateId, t35::Variant::Bool(false));
  pump->SetAttribute(kCvId, t35::Variant::Bool(true));
  pump->CommitUpdate();
  ASSERT_EQ(rig.server.SimpleEvent(u"Line1.PLC1", kT4, u"PLC started", kSystemMessageCategory, 10),
            S_OK);  // 4
  ASSERT_EQ(rig.server.TrackingEvent(u"Line1.PLC1.Tank.SP", kT5, u"SP changed",
                                     kAdvancedControlCategory, 20, u"operator"),
            S_OK);  // 5
  const std::vector<EventNotification> received = rig.recorder.Wait(6);
  // Fatal, because the cases below index the events up to 5.
  ASSERT_EQ(received.size(), 6u);

  // The mapper keeps references to the server and the catalog. Declaring the catalog first means
  // it is destroyed after the mapper.
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:tolvane35:test");
  std::vector<UaEvent> events;
  for (const EventNotification& n : received) events.push_back(mapper.Map(n, kReceived));

  const NodeId tank_condition = ConditionNodeId(kTank, kLimitCondition);
  const NodeId pump_condition = ConditionNodeId(kPump, kDigitalCondition);
  // One expectation: event index, field key and value. A field whose value is null counts as
  // absent, as with LimitState once the alarm is inactive.
  struct FieldCase {
    std::size_t event;
    const char* key;
    std::optional<Variant> expected;  // nullopt: the event has no such field
  };
  // Keys are browse paths with a namespace index on each step: "0:" for standard fields, "1:" for
  // the engine's own. ConditionId has no prefix. Retain shows each combination: active and
  // unacknowledged gives true (0), inactive and unacknowledged true (1), inactive and acknowledged
  // false (2), active and acknowledged true (3).
  const FieldCase cases[] = {
      // Activation of HI, unacknowledged.
      {0, "0:EventType", Node(NodeId::Numeric(1, kLimitCategory))},
      {0, "0:SourceNode", Node(Item("Line1.PLC1.Tank.Level"))},
      {0, "0:SourceName", Str("Line1.PLC1.Tank.Level")},
      {0, "0:Time", Date(kT1)},
      {0, "0:ReceiveTime", Date(kReceived)},
      {0, "0:Message", Text("Tank level")},
      {0, "0:Severity", U16(300)},
      {0, "0:LastSeverity", U16(300)},
      {0, "ConditionId", Node(tank_condition)},
      {0, "0:ConditionName", Str("LIMIT_EXCEEDED")},
      {0, "0:ConditionClassId", Node(Ns0(EventNs0::kProcessConditionClassType))},
      {0, "0:ConditionClassName", Text("Process")},
      {0, "0:BranchId", Node(NodeId())},
      {0, "0:Retain", Bool(true)},
      {0, "0:EnabledState", Text("Enabled")},
      {0, "0:EnabledState/0:Id", Bool(true)},
      {0, "0:Quality", Status(QualityToStatus(0xC0))},
      {0, "0:ActiveState", Text("Active")},
      {0, "0:ActiveState/0:Id", Bool(true)},
      {0, "0:AckedState", Text("Unacknowledged")},
      {0, "0:AckedState/0:Id", Bool(false)},
      {0, "0:ConfirmedState", Text("Confirmed")},
      {0, "0:ConfirmedState/0:Id", Bool(true)},
      {0, "0:InputNode", Node(Item("Line1.PLC1.Tank.Level"))},
      {0, "0:SuppressedOrShelved", Bool(false)},
      {0, "0:LimitState/0:CurrentState", Text("High")},
      {0, "0:LimitState/0:CurrentState/0:Id", Node(Ns0(EventNs0::kHighState))},
      {0, "0:HighLimit", Dbl(80)},
      {0, "0:HighHighLimit", Dbl(90)},
      {0, "0:LowLowLimit", Dbl(10)},
      {0, "0:LowLimit", std::nullopt},  // LO has no limit (disabled)
      {0, "0:NormalState", std::nullopt},
      {0, "0:Comment", std::nullopt},
      {0, "1:Category", Str("Limit")},
      {0, "1:CV", Dbl(85.5)},
      {0, "1:LIMIT VALUE EXCEEDED", Dbl(80)},
      {0, "1:NEXT LIM", std::nullopt},  // holds no value
      // Back to normal, still unacknowledged.
      {1, "0:Time", Date(kT2)},
      {1, "0:Retain", Bool(true)},
      {1, "0:ActiveState", Text("Inactive")},
      {1, "0:ActiveState/0:Id", Bool(false)},
      {1, "0:AckedState/0:Id", Bool(false)},
      {1, "0:LimitState/0:CurrentState", std::nullopt},
      {1, "0:LimitState/0:CurrentState/0:Id", std::nullopt},
      {1, "0:HighLimit", Dbl(80)},
      {1, "1:CV", Dbl(50)},
      // Acknowledged: no longer retained; the acknowledger and the comment.
      {2, "0:Retain", Bool(false)},
      {2, "0:AckedState", Text("Acknowledged")},
      {2, "0:AckedState/0:Id", Bool(true)},
      {2, "0:ClientUserId", Str("op")},
      {2, "0:Comment", Text("seen")},
      {2, "1:ACK COMMENT", Str("seen")},
      // Digital activation: an off-normal alarm with its NormalState variable.
      {3, "0:EventType", Node(NodeId::Numeric(1, kDigitalCategory))},
      {3, "ConditionId", Node(pump_condition)},
      {3, "0:Message", Text("Pump tripped")},
      {3, "0:Severity", U16(500)},
      {3, "0:ActiveState/0:Id", Bool(true)},
      {3, "0:AckedState/0:Id", Bool(true)},
      {3, "0:Retain", Bool(true)},
      {3, "0:NormalState", Node(NormalStateNodeId(kPump, kDigitalCondition))},
      {3, "0:LimitState/0:CurrentState", std::nullopt},
      {3, "0:HighLimit", std::nullopt},
      {3, "1:NORMAL STATE", Bool(false)},
      {3, "1:CV", Bool(true)},
      {3, "1:Category", Str("Digital")},
      // A simple event: no condition fields.
      {4, "0:EventType", Node(NodeId::Numeric(1, kSystemMessageCategory))},
      {4, "0:SourceNode", Node(Item("Line1.PLC1"))},
      {4, "0:Message", Text("PLC started")},
      {4, "0:Severity", U16(10)},
      {4, "0:Time", Date(kT4)},
      {4, "1:Category", Str("System Message")},
      {4, "ConditionId", std::nullopt},
      {4, "0:Retain", std::nullopt},
      {4, "0:ActiveState/0:Id", std::nullopt},
      {4, "0:ClientUserId", std::nullopt},
      // A tracking event, as an audit update.
      {5, "0:EventType", Node(NodeId::Numeric(1, kAdvancedControlCategory))},
      {5, "0:ActionTimeStamp", Date(kT5)},
      {5, "0:Status", Bool(true)},
      {5, "0:ServerId", Str("urn:tolvane35:test")},
      {5, "0:ClientAuditEntryId", Str("")},
      {5, "0:ClientUserId", Str("operator")},
      {5, "0:Severity", U16(20)},
      {5, "1:Category", Str("Advanced Control")},
      {5, "ConditionId", std::nullopt},
  };
  for (const FieldCase& c : cases) {
    const Variant* found = events[c.event].Find(c.key);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr) << "event " << c.event << " " << c.key;
      continue;
    }
    // Must be fatal: the next check dereferences the pointer.
    ASSERT_NE(found, nullptr) << "event " << c.event << " " << c.key;
    EXPECT_EQ(*found, *c.expected) << "event " << c.event << " " << c.key;
  }
  // The type is held twice, as the event_type member and as the EventType field, and the two must
  // agree for every event.
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_NE(events[i].Find("0:EventType"), nullptr);
    EXPECT_EQ(*events[i].Find("0:EventType"), Node(events[i].event_type)) << i;
  }

  // EventIds: each its own, and an activation's name the activation an Acknowledge answers.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Variant* id = events[i].Find("0:EventId");
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(id->type, BuiltinType::kByteString);
    const std::string& bytes = std::get<std::string>(id->elements.at(0));
    EXPECT_EQ(bytes.size(), 20u);
    ids.insert(bytes);
    // Started at 1 so that the zeros expected for the simple and tracking events prove that
    // ParseEventId wrote its outputs.
    FileTime active_time = 1;
    std::uint32_t cookie = 1;
    ASSERT_TRUE(ParseEventId(bytes, &active_time, &cookie));
    // Events 1 and 2 are condition events too, so their ids name the activation they belong to and
    // not the time of the change.
    EXPECT_EQ(active_time, received[i].event_type == kConditionEvent ? received[i].active_time : 0)
        << i;
    EXPECT_EQ(cookie, received[i].event_type == kConditionEvent ? received[i].cookie : 0) << i;
  }
  // A set drops duplicates, so equal sizes mean that no two EventIds are the same.
  EXPECT_EQ(ids.size(), events.size());
  // Mapping the same notification again gives a new EventId.
  EXPECT_NE(*mapper.Map(received[0], kReceived).Find("0:EventId"), *events[0].Find("0:EventId"));
  FileTime t = 0;
  std::uint32_t cookie = 0;
  ASSERT_TRUE(
      ParseEventId(std::get<std::string>(events[0].Find("0:EventId")->elements[0]), &t, &cookie));
  // Event 0's id still leads to the activation at kT1, which step 2 acknowledged. The answer
  // "already acknowledged" shows that the server recognised both the time and the cookie taken
  // from the id.
  EXPECT_EQ(rig.server.AckCondition(kTank, kLimitCondition, t, cookie, u"op", u""),
            OPC_S_ALREADYACKED);
}

TEST_F(EventMappingTest, RedefinedLimitsShowFromTheNextActivation) {
  auto tank = MakeTank();
  ActivateHi(*tank, kT1, 85);
  // Called outside an update, it yields a notification of its own, the second of the two waited
  // for.
  tank->ReturnToNormal(kT2);
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  auto received = rig.recorder.Wait(2);
  ASSERT_EQ(received.size(), 2u);
  // Mapping now also puts the limit of 80 into the mapper's cache. Without this step the test
  // could not tell a refreshed limit from one read for the first time.
  EXPECT_EQ(*mapper.Map(received[0], kReceived).Find("0:HighLimit"), Dbl(80));
  EXPECT_EQ(*mapper.Map(received[1], kReceived).Find("0:HighLimit"), Dbl(80));

  // The engine redefines the alarm (HI moves to 85): the next activation carries it.
  std::shared_ptr<EventCondition> same;
  // Asks for the same source and condition name as MakeTank did, so this gives access to the
  // existing condition rather than a second one.
  ASSERT_EQ(rig.server.FindOrCreateCondition(kTank, kLimitCondition, &same), S_OK);
  ASSERT_EQ(same->SetSubConditionLimit(u"HI", 85), S_OK);
  // A new activation is what makes the mapper read the limits again, replacing the cached 80 with
  // 85.
  ActivateHi(*tank, kT3, 86);
  // The recorder's list is cumulative: the two earlier notifications are still at 0 and 1, and the
  // new activation is at index 2.
  received = rig.recorder.Wait(3);
  ASSERT_EQ(received.size(), 3u);
  const UaEvent again = mapper.Map(received[2], kReceived);
  ASSERT_NE(again.Find("0:HighLimit"), nullptr);
  EXPECT_EQ(*again.Find("0:HighLimit"), Dbl(85));
}

TEST_F(EventMappingTest, AConditionTheServerDoesNotKnowMapsWithoutLimits) {
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  // Built by hand because the server can't send a notification for a condition it doesn't have.
  EventNotification n;
  n.event_type = kConditionEvent;
  n.category = kLimitCategory;
  n.source = u"Nowhere";
  n.condition = kLimitCondition;
  n.sub_condition = u"HI";
  // The active flag is needed for the LimitState check below, since an inactive condition has no
  // limit state.
  n.new_state = kConditionEnabled | kConditionActive;
  const UaEvent event = mapper.Map(n, kReceived);
  EXPECT_EQ(event.Find("0:HighLimit"), nullptr);
  ASSERT_NE(event.Find("0:LimitState/0:CurrentState/0:Id"), nullptr);
  // The state comes from the sub-condition's name alone, so it is present even though no limits
  // could be found.
  EXPECT_EQ(*event.Find("0:LimitState/0:CurrentState/0:Id"), Node(Ns0(EventNs0::kHighState)));
  // Made later, it is asked again.
  auto tank = MakeTank();
  // Limits are kept per source and condition name, so the tank's are looked up separately from
  // those of "Nowhere".
  n.source = kTank;
  const UaEvent known = mapper.Map(n, kReceived);
  ASSERT_NE(known.Find("0:HighLimit"), nullptr);
}

// The tank is not created on the server here. The notifications carry all that the limit state
// depends on: the sub-condition's name and the active flag.
TEST_F(EventMappingTest, LimitStatesFollowTheSubCondition) {
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  struct StateCase {
    const char16_t* sub_condition;
    const char* text;
    std::uint32_t node;
  };
  const StateCase cases[] = {
      {u"HI_HI", "HighHigh", EventNs0::kHighHighState},
      {u"HI", "High", EventNs0::kHighState},
      {u"LO", "Low", EventNs0::kLowState},
      {u"LO_LO", "LowLow", EventNs0::kLowLowState},
  };
  for (const StateCase& c : cases) {
    EventNotification n;
    n.event_type = kConditionEvent;
    n.category = kLimitCategory;
    n.source = kTank;
    n.condition = kLimitCondition;
    n.sub_condition = c.sub_condition;
    n.new_state = kConditionEnabled | kConditionActive | kConditionAcked;
    const UaEvent event = mapper.Map(n, kReceived);
    ASSERT_NE(event.Find("0:LimitState/0:CurrentState"), nullptr) << c.text;
    EXPECT_EQ(*event.Find("0:LimitState/0:CurrentState"), Text(c.text));
    EXPECT_EQ(*event.Find("0:LimitState/0:CurrentState/0:Id"), Node(Ns0(c.node))) << c.text;
  }
}

TEST_F(EventMappingTest, AttributeValuesTakeTheirFieldsDataType) {
  // A float and an integer attribute: the fields say Double and Int32.
  constexpr std::uint32_t kCategory = 0xEC000300;
  // The attributes are declared as a 4-byte float and an unsigned 16-bit integer, neither of which
  // is the type the OPC UA field takes.
  const EventCategory category{
      kCategory, u"Counts", kConditionEvent, {{1, u"RATE", VT_R4}, {2, u"COUNT", VT_UI2}}};
  ASSERT_EQ(rig.server.RegisterCategory(category), S_OK);
  // The empty sub-condition list is what later makes this an off-normal alarm.
  ASSERT_EQ(rig.server.RegisterConditionName(u"COUNTED", {}, kCategory), S_OK);
  // Has to follow the two registrations, as the mapper finds the new category and its attributes
  // through the catalog.
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  EventNotification n;
  n.event_type = kConditionEvent;
  n.category = kCategory;
  n.source = u"Counter";
  n.condition = u"COUNTED";
  // 40000 fits UI2 but is above 32767, so a detour through a signed 16-bit value would turn it
  // negative. 1.5 is exact in both float and double, so the comparison below needs no tolerance.
  n.attributes = {{1, t35::Variant::R4(1.5f)}, {2, t35::Variant::UI2(40000)}};
  const UaEvent event = mapper.Map(n, kReceived);
  ASSERT_NE(event.Find("1:RATE"), nullptr);
  EXPECT_EQ(*event.Find("1:RATE"), Dbl(1.5));
  ASSERT_NE(event.Find("1:COUNT"), nullptr);
  EXPECT_EQ(*event.Find("1:COUNT"), Scalar(BuiltinType::kInt32, std::int64_t{40000}));
  // Without the four limit sub-conditions it is an off-normal alarm.
  EXPECT_NE(event.Find("0:NormalState"), nullptr);
  EXPECT_EQ(event.Find("0:HighLimit"), nullptr);
}

TEST_F(EventMappingTest, ConcurrentMappingGivesEveryEventItsOwnId) {
  // Mapping runs on every AE pool thread at once, while the engine redefines limits.
  auto tank = MakeTank();
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  EventNotification n;
  n.event_type = kConditionEvent;
  n.category = kLimitCategory;
  n.source = kTank;
  n.condition = kLimitCondition;
  n.sub_condition = u"HI";
  // Flags a new activation, which makes the mapper bypass its cached limits. Each call then
  // queries the server while the main thread is changing the same condition.
  n.change_mask = kChangeSubCondition;  // read the limits every time
  n.new_state = kConditionEnabled | kConditionActive;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const UaEvent event = mapper.Map(n, kReceived);
        ids[t].push_back(std::get<std::string>(event.Find("0:EventId")->elements.at(0)));
        // Records the failure and goes on, so the thread still delivers all its ids. The value
        // isn't checked, as either of the two limits may be current.
        if (event.Find("0:HighLimit") == nullptr) ADD_FAILURE() << "no HighLimit";
      }
    });
  }
  // Switches HI between 80 and 81. It has a limit at every moment, so a mapped event without
  // HighLimit is an error however the threads interleave.
  for (int i = 0; i < kPerThread; ++i) tank->SetSubConditionLimit(u"HI", 80 + i % 2);
  // The id lists may be read only after every thread has finished.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // 4 threads times 200 events: 800 distinct ids, so no serial number was handed out twice.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(EventMappingTest, RefreshEventsFrameARefresh) {
  const EventCatalog catalog(rig.server);
  const EventMapper mapper(rig.server, catalog, "urn:test");
  const UaEvent start = mapper.RefreshStart(kReceived);
  // One tick later than the start, so that the Time check shows each event uses the time it was
  // given.
  const UaEvent end = mapper.RefreshEnd(kReceived + 1);
  EXPECT_EQ(start.event_type, Ns0(EventNs0::kRefreshStartEventType));
  EXPECT_EQ(end.event_type, Ns0(EventNs0::kRefreshEndEventType));
  ASSERT_NE(start.Find("0:EventId"), nullptr);
  ASSERT_NE(end.Find("0:EventId"), nullptr);
  // Refresh events take EventIds from the same mapper, so the pair must differ as well.
  EXPECT_NE(*start.Find("0:EventId"), *end.Find("0:EventId"));
  EXPECT_EQ(*start.Find("0:EventType"), Node(Ns0(EventNs0::kRefreshStartEventType)));
  // A refresh concerns no single item, so its source is the standard Server object and it has no
  // ConditionId.
  EXPECT_EQ(*start.Find("0:SourceNode"), Node(Ns0(EventNs0::kServer)));
  EXPECT_EQ(*end.Find("0:Time"), Date(kReceived + 1));
  EXPECT_EQ(start.Find("ConditionId"), nullptr);
}

TEST(ConditionNodeIdTest, RoundTripsAndRefusesEverythingElse) {
  const NodeId id = ConditionNodeId(u"Line1.PLC1.Tank.Level", u"LIMIT_EXCEEDED");
  EXPECT_EQ(id.ns, 1);
  EXPECT_EQ(id.type, NodeId::Type::kByteString);
  EXPECT_EQ(id.text, "Line1.PLC1.Tank.Level#LIMIT_EXCEEDED");
  EXPECT_EQ(NormalStateNodeId(u"Line1.PLC1.Pump", u"DIGITAL_EXCEPTION").text,
            "Line1.PLC1.Pump#DIGITAL_EXCEPTION#NormalState");

  struct RoundTrip {
    std::u16string source;
    std::u16string condition;
  };
  // The third pair shows why the split is at the last '#': "A#B#LIMIT_EXCEEDED" must give back the
  // source "A#B". Splitting at the first would give "A" and "B#LIMIT_EXCEEDED".
  const RoundTrip trips[] = {
      {u"Line1.PLC1.Tank.Level", u"LIMIT_EXCEEDED"},
      {u"Kessel.Füllstand °C", u"DIGITAL_EXCEPTION"},  // not ASCII
      {u"A#B", u"LIMIT_EXCEEDED"},                     // an item ID with '#'
  };
  for (const RoundTrip& t : trips) {
    for (const bool normal : {false, true}) {
      const NodeId made = normal ? NormalStateNodeId(t.source, t.condition)
                                 : ConditionNodeId(t.source, t.condition);
      std::u16string source;
      std::u16string condition;
      // Starts as the opposite of the expected answer, so the check fails if the parser leaves it
      // unwritten.
      bool is_normal = !normal;
      ASSERT_TRUE(ParseConditionNodeId(made, &source, &condition, &is_normal)) << made.text;
      EXPECT_EQ(source, t.source);
      EXPECT_EQ(condition, t.condition);
      EXPECT_EQ(is_normal, normal);
      // Without asking, a NormalState id is no condition.
      EXPECT_EQ(ParseConditionNodeId(made, &source, &condition), !normal) << made.text;
    }
  }

  // Sets the fields directly so that malformed text and other namespaces can be put into a
  // ByteString id, which ConditionNodeId would not produce.
  const auto bytes = [](std::uint16_t ns, std::string text) {
    NodeId n;
    n.ns = ns;
    n.type = NodeId::Type::kByteString;
    n.text = std::move(text);
    return n;
  };
  struct Refused {
    const char* name;
    NodeId id;
  };
  // Each entry breaks one rule. "\xff" can't occur in UTF-8, and "\xc3" opens a two-byte character
  // that never ends. "Tank#NormalState" without its suffix is just "Tank", with no '#' left to
  // separate source and condition, so it must not be read as a condition named NormalState.
  const Refused refused[] = {
      {"string id", NodeId::String(1, "Tank#LIMIT_EXCEEDED")},
      {"numeric id", NodeId::Numeric(1, 7)},
      {"namespace 0", bytes(0, "Tank#LIMIT_EXCEEDED")},
      {"namespace 2", bytes(2, "Tank#LIMIT_EXCEEDED")},
      {"no separator", bytes(1, "TankLIMIT_EXCEEDED")},
      {"empty", bytes(1, "")},
      {"empty source", bytes(1, "#LIMIT_EXCEEDED")},
      {"empty condition", bytes(1, "Tank#")},
      {"source not UTF-8", bytes(1, "Tank\xff#LIMIT_EXCEEDED")},
      {"condition not UTF-8", bytes(1, "Tank#LIMIT\xc3")},
      {"a NormalState id without its condition", bytes(1, "Tank#NormalState")},
      {"only the suffix", bytes(1, "#NormalState")},
  };
  for (const Refused& r : refused) {
    // A refused id must leave the caller's strings untouched, which these preset values reveal.
    std::u16string source = u"kept";
    std::u16string condition = u"kept";
    bool normal = false;
    EXPECT_FALSE(ParseConditionNodeId(r.id, &source, &condition, &normal)) << r.name;
    EXPECT_EQ(source, u"kept") << r.name;
    EXPECT_EQ(condition, u"kept") << r.name;
  }
}

TEST(EventIdTest, CarriesTheActivationAndRefusesOtherLengths) {
  // The layout is time in bytes 0 to 7, cookie in 8 to 11 and serial in 12 to 19. All are
  // little-endian, so each starts with its lowest byte: 0xEF, 0xEF and 42.
  const std::string id = MakeEventId(0x0123456789ABCDEFull, 0xDEADBEEF, 42);
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(static_cast<std::uint8_t>(id[0]), 0xEF);  // little-endian time first
  EXPECT_EQ(static_cast<std::uint8_t>(id[8]), 0xEF);  // then the cookie
  EXPECT_EQ(static_cast<std::uint8_t>(id[12]), 42);   // then the serial
  FileTime time = 0;
  std::uint32_t cookie = 0;
  ASSERT_TRUE(ParseEventId(id, &time, &cookie));
  EXPECT_EQ(time, 0x0123456789ABCDEFull);
  EXPECT_EQ(cookie, 0xDEADBEEFu);
  // Same activation, different serial: two notifications about one activation still get different
  // ids.
  EXPECT_NE(MakeEventId(1, 2, 3), MakeEventId(1, 2, 4));
  // 16 bytes would be enough for the time and cookie, which take 12, yet it is refused like the
  // lengths just beside 20: only the full id is accepted.
  for (const std::size_t size : {0u, 19u, 21u, 16u}) {
    EXPECT_FALSE(ParseEventId(std::string(size, '\x01'), &time, &cookie)) << size;
  }
}

}  // namespace
}  // namespace t35::ua
