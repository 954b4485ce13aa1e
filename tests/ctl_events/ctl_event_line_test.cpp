// The lines of tolvane35ctl events: an engine notification printed by the engine mode and the
// same notification as an OPC UA client receives it (mapped, filtered by the endpoint mode's
// select clauses) printed by the endpoint mode must say the same thing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/opcua/event_catalog.h"
#include "frontend/opcua/event_mapping.h"
#include "frontend/opcua/event_test_space.h"
#include "frontend/opcua/ua_event_filter.h"
#include "tools/tolvane35ctl/event_line.h"
#include "tools/tolvane35ctl/ua_event_line.h"

namespace t35::ctl {
namespace {

using namespace t35::ua::testing;
using ua::EventNs0;

constexpr const char16_t* kTank = u"Line1.PLC1.Tank.Level";
constexpr const char16_t* kPump = u"Line1.PLC1.Pump.Trip";
constexpr FileTime kT1 = kFileTimeUnixEpoch + 10'000'000;
constexpr FileTime kT2 = kT1 + 10'000'000;
constexpr FileTime kT3 = kT2 + 10'000'000;
constexpr FileTime kT4 = kT3 + 10'000'000;

// What the endpoint mode's browse finds for the catalog's own types: each type with its
// supertype and its attribute fields (the 1:Category field is none).
UaEventSelection SelectionOf(const ua::EventCatalog& catalog) {
  UaEventSelection selection;
  for (const ua::OwnEventType& type : catalog.own_types()) {
    UaOwnType& own = selection.own_types[type.category];
    own.category = type.category;
    own.base_type = type.base_type;
    for (const ua::OwnEventField& field : type.fields) {
      if (field.attribute_id != 0) selection.AddAttribute(&own, field.browse_name.name);
    }
  }
  return selection;
}

class CtlEventLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.registered); }

  // A limit condition of the tank (HI 80, HI_HI 90) and a digital one of the pump.
  void DriveConditions() {
    std::shared_ptr<EventCondition> tank;
    ASSERT_EQ(rig.server.FindOrCreateCondition(kTank, kLimitCondition, &tank), S_OK);
    ASSERT_EQ(tank->SetConditionMessage(0, true, u"Tank level"), S_OK);
    ASSERT_EQ(tank->SetCategory(LimitCategory()), S_OK);
    for (const auto& [name, severity, limit] :
         {std::tuple{u"HI", 500u, 80.0}, std::tuple{u"HI_HI", 700u, 90.0}}) {
      ASSERT_EQ(tank->DefineSubCondition(name, severity), S_OK);
      ASSERT_EQ(tank->SetSubConditionLimit(name, limit), S_OK);
    }
    tank->BeginUpdate();  // 0: HI, unacknowledged
    tank->SetAckRequired(true);
    tank->ActivateSubCondition(u"HI_HI", kT1);
    tank->SetTime(kT1);
    tank->SetAttribute(kCvId, t35::Variant::R8(95.5));
    tank->SetAttribute(kLimitValueExceededId, t35::Variant::R8(90));
    tank->CommitUpdate();
    ConditionState state;
    ASSERT_EQ(rig.server.QueryCondition(kTank, kLimitCondition, &state), S_OK);
    // 1: acknowledged with a comment
    ASSERT_EQ(rig.server.AckCondition(kTank, kLimitCondition, kT1, state.cookie, u"op", u"seen"),
              S_OK);
    std::shared_ptr<EventCondition> pump;
    ASSERT_EQ(rig.server.FindOrCreateCondition(kPump, kDigitalCondition, &pump), S_OK);
    ASSERT_EQ(pump->SetCategory(DigitalCategory()), S_OK);
    ASSERT_EQ(pump->DefineSubCondition(u"Default", 600), S_OK);
    ASSERT_EQ(pump->SetSubConditionDescription(u"Default", u"Pump tripped"), S_OK);
    pump->BeginUpdate();  // 2: the trip
    pump->SetAckRequired(true);
    pump->Activate(kT2);
    pump->SetAttribute(kCvId, t35::Variant::Bool(true));
    pump->CommitUpdate();
    ASSERT_EQ(rig.server.SimpleEvent(u"Line1.PLC1", kT3, u"PLC \"started\"",
                                     kSystemMessageCategory, 10),
              S_OK);  // 3
    ASSERT_EQ(rig.server.TrackingEvent(u"Line1.PLC1.Tank.SP", kT4, u"SP changed",
                                       kAdvancedControlCategory, 20, u"operator"),
              S_OK);  // 4
  }

  EventRig rig;
};

// Both modes print the same line for each transition; only the quality differs in form (the AE
// quality there, the OPC UA StatusCode here), and the endpoint mode has no sub-condition for a
// condition that is not a limit alarm.
TEST_F(CtlEventLineTest, TheEndpointModePrintsWhatTheEngineModePrints) {
  DriveConditions();
  const std::vector<EventNotification> received = rig.recorder.Wait(5);
  ASSERT_EQ(received.size(), 5u);
  const ua::EventCatalog catalog(rig.server);
  const ua::EventMapper mapper(rig.server, catalog, "urn:tolvane35:test");
  const UaEventSelection selection = SelectionOf(catalog);
  ua::EventFilter filter;
  filter.select_clauses = selection.SelectClauses();
  ua::CompiledEventFilter compiled;
  ua::EventFilterResult result;
  ASSERT_EQ(ua::CompileEventFilter(filter, catalog, &compiled, &result), ua::kGood);
  for (const ua::StatusCode s : result.select_clause_results) EXPECT_EQ(s, ua::kGood);

  struct Case {
    const char* engine_text;     // what the engine mode prints
    const char* endpoint_quality;  // what the endpoint mode prints instead of " quality 0xC0"
  };
  const Case cases[] = {
      {"1970-01-01T00:00:01.000Z condition Line1.PLC1.Tank.Level LIMIT_EXCEEDED/HI_HI active "
       "unacked ack-required quality 0xC0 category 0xEC000100 severity 700 \"Tank level\"",
       " quality 0x00000000"},
      // The acknowledgement carries the time it was made (the fake clock's).
      {"1970-01-01T00:00:00.000Z condition Line1.PLC1.Tank.Level LIMIT_EXCEEDED/HI_HI active "
       "acked quality 0xC0 category 0xEC000100 severity 700 \"Tank level\"",
       " quality 0x00000000"},
      {"1970-01-01T00:00:02.000Z condition Line1.PLC1.Pump.Trip DIGITAL_EXCEPTION/Default "
       "active unacked ack-required quality 0xC0 category 0xEC000101 severity 600",
       " quality 0x00000000"},
      {"1970-01-01T00:00:03.000Z simple Line1.PLC1 category 0xEC000007 severity 10 "
       "\"PLC \\\"started\\\"\"",
       nullptr},
      {"1970-01-01T00:00:04.000Z tracking Line1.PLC1.Tank.SP category 0xEC00000A severity 20 "
       "\"SP changed\"",
       nullptr},
  };
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    const EventLine engine = EventLineOf(rig.server, received[i]);
    const std::string engine_text = TextLine(engine);
    EXPECT_EQ(engine_text.substr(0, std::string(cases[i].engine_text).size()),
              cases[i].engine_text);

    const ua::UaEvent event = mapper.Map(received[i], static_cast<ua::DateTime>(kT4));
    EventLine endpoint;
    ASSERT_TRUE(EventLineOfFields(selection, ua::SelectFields(compiled, event), &endpoint));
    // The endpoint's line with the engine's quality and sub-condition is the engine's line.
    EventLine comparable = endpoint;
    if (cases[i].endpoint_quality != nullptr) {
      EXPECT_NE(TextLine(endpoint).find(cases[i].endpoint_quality), std::string::npos)
          << TextLine(endpoint);
      comparable.quality = engine.quality;
      if (received[i].condition == kDigitalCondition) {
        EXPECT_EQ(endpoint.sub_condition, "");
        comparable.sub_condition = engine.sub_condition;
      }
    }
    EXPECT_EQ(TextLine(comparable), engine_text);
    EXPECT_EQ(JsonLine(comparable), JsonLine(engine));
  }
}

TEST(UaEventLineTest, LimitStatesBecomeTheirSubConditionsAndOtherTypesAreNotPrinted) {
  UaEventSelection selection;
  selection.own_types[0xEC000100] = {0xEC000100, EventNs0::kExclusiveLimitAlarmType, {}};
  selection.own_types[0xEC00000A] = {0xEC00000A, EventNs0::kAuditUpdateEventType, {}};
  selection.AddAttribute(&selection.own_types[0xEC000100], "CV");
  auto text = [](std::string s) {
    ua::Variant v;
    v.type = ua::BuiltinType::kLocalizedText;
    v.elements.push_back(ua::LocalizedText{"", std::move(s)});
    return v;
  };
  auto node = [](ua::NodeId id) {
    ua::Variant v;
    v.type = ua::BuiltinType::kNodeId;
    v.elements.push_back(std::move(id));
    return v;
  };
  struct Case {
    ua::NodeId type;
    const char* limit_state;  // null: no condition
    std::optional<std::string> sub_condition;  // nullopt: not printed at all
    const char* kind;
  };
  const Case cases[] = {
      {ua::NodeId::Numeric(1, 0xEC000100), "HighHigh", "HI_HI", "condition"},
      {ua::NodeId::Numeric(1, 0xEC000100), "High", "HI", "condition"},
      {ua::NodeId::Numeric(1, 0xEC000100), "Low", "LO", "condition"},
      {ua::NodeId::Numeric(1, 0xEC000100), "LowLow", "LO_LO", "condition"},
      {ua::NodeId::Numeric(1, 0xEC000100), "", "", "condition"},
      {ua::NodeId::Numeric(1, 0xEC00000A), nullptr, "", "tracking"},
      {ua::NodeId::Numeric(0, EventNs0::kRefreshStartEventType), nullptr, std::nullopt, ""},
      {ua::NodeId::Numeric(1, 0xEC0000FF), nullptr, std::nullopt, ""},  // not browsed
  };
  std::vector<ua::Variant> overflow(kStandardFieldCount);
  overflow[kFieldEventType] = node(ua::NodeId::Numeric(0, EventNs0::kEventQueueOverflowEventType));
  EXPECT_TRUE(IsQueueOverflow(overflow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_state != nullptr ? c.limit_state : "-");
    std::vector<ua::Variant> fields(kStandardFieldCount + selection.attributes.size());
    fields[kFieldEventType] = node(c.type);
    if (c.limit_state != nullptr) {
      fields[kFieldConditionId] = node(ua::NodeId::String(1, "x"));
      fields[kFieldLimitState] = text(c.limit_state);
      fields[kFieldQuality].type = ua::BuiltinType::kStatusCode;
      fields[kFieldQuality].elements.push_back(std::uint64_t{0x80320000});
    }
    EventLine line;
    ASSERT_EQ(EventLineOfFields(selection, fields, &line), c.sub_condition.has_value());
    EXPECT_EQ(IsQueueOverflow(fields), false);
    if (!c.sub_condition) continue;
    EXPECT_STREQ(KindName(line.kind), c.kind);
    EXPECT_EQ(line.sub_condition, *c.sub_condition);
    if (c.limit_state != nullptr) {
      EXPECT_EQ(line.quality, "0x80320000");
    }
  }
}

}  // namespace
}  // namespace t35::ctl
