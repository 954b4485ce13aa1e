// Alarms end to end: a configuration with a limit and a digital alarm on items of a simulated
// PLC on a pseudo-terminal, loaded and started as the server does. Register values set in the
// simulator travel over SNP, through the alarm subscriptions' internal groups, into conditions
// of the event server, and reach an event subscription; acknowledgement goes the other way.
// Then tolvane35ctl events on the bundled demo shows alarms that fire on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/testing/test_support.h"
#include "server/app/server_manager.h"
#include "server/engine/event_space.h"
#include "server/snp/memory_model.h"
#include "toolkit/da_server.h"
#include "toolkit/event_server.h"
#include "toolkit/group.h"
#include "tools/plcsim/plc_simulator.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;
using plcsim::PlcSimulator;
using plcsim::SimulatorOptions;
using test_support::TempDir;

// Generous: the alarm groups poll every 100 ms; this only bounds a failure.
constexpr auto kWait = std::chrono::seconds(20);

// A data-item row of 38 columns: memory type, address, data type, and the alarm columns
// (alarming, alarm text, digital definition, limit definition).
std::string AlarmedItemRow(int id, const std::string& name, int memory_type, int address,
                           int data_type, const std::string& alarm_text, int digital, int limit) {
  std::string row = std::to_string(id);
  row += ",1,\"";
  row += name;
  row += "\",0,0,0,0,0,0,0,0,\"\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\",";
  row += std::to_string(memory_type) + "," + std::to_string(address) + ",0,0,0,";
  row += std::to_string(data_type);
  row += ",0,1,\"";
  row += alarm_text;
  row += "\",";
  row += std::to_string(digital) + "," + std::to_string(limit) + ",0\n";
  return row;
}

std::string PlantText(const fs::path& line) {
  std::string text =
      "#CONVERSIONS\nh\n#SIMULATIONSIGNALS\nh\n"
      // ID, -, Name, -, UpdatePeriod, MsgFlag, Msg, Enabled, AlarmState, Message, Severity, Ack
      "#DIGITALALARMDEFINITIONS\nh\n"
      "2,0,\"Trip\",0,0.1,1,\"pump\",1,1,\"tripped\",600,0\n"
      // ID, -, Name, -, UpdatePeriod, MsgFlag, Msg, Deadband, then LO_LO, LO, HI, HI_HI as
      // Enabled, Limit, Message, Severity, AckRequired.
      "#LIMITALARMDEFINITIONS\nh\n"
      "1,0,\"Level\",0,0.1,0,\"\",0,0,10,\"low low\",900,1,0,20,\"low\",300,1,"
      "1,80,\"high\",500,1,1,90,\"high high\",700,1\n"
      "#DEVICEPARAMETERS\nh\n#TEMPLATE1FOLDERSROOT\nh\n#TEMPLATE1FOLDERS\nh\n"
      "#TEMPLATE1DATAITEMSROOT\nh\n#TEMPLATE1DATAITEMS\nh\n#TEMPLATE2FOLDERSROOT\nh\n"
      "#TEMPLATE2FOLDERS\nh\n#TEMPLATE2DATAITEMSROOT\nh\n#TEMPLATE2DATAITEMS\nh\n"
      "#PORTS\nh\n1,0,\"Line\",0,0,0,\"";
  text += line.string();
  text +=
      "\",19200,8,0,0,0,1,0,0\n#DEVICES\nh\n"
      "1,1,\"PLC\",0,0,0,1,0,300,300,1,0,8,8,0,0,0,0,0,\"PLC1\"\n"
      "#FOLDERS\nh\n1,1,0,\"Tank\",0,0,0,0,0,0,0\n#DATAITEMSROOT\nh\n#DATAITEMS\nh\n";
  text += AlarmedItemRow(1, "Level", kMemR, 1, kTypeInt, "Tank 1", 0, 1);
  text += AlarmedItemRow(2, "Trip", kMemM, 1, kTypeBool, "Pump 1", 2, 0);
  return text;
}

// Collects notifications and lets the test wait for the first one that matches.
class EventLog {
 public:
  void Add(const EventBatch& batch) {
    const std::scoped_lock lock(mu_);
    for (const EventNotification& n : batch.events) events_.push_back(n);
    changed_.notify_all();
  }
  // The first notification after `*from` that matches; `*from` moves past it.
  bool WaitFor(const std::function<bool(const EventNotification&)>& match, std::size_t* from,
               EventNotification* found) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWait, [&] {
      for (; *from < events_.size(); ++*from) {
        if (match(events_[*from])) {
          *found = events_[(*from)++];
          return true;
        }
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<EventNotification> events_;
};

double Attribute(const EventNotification& n, std::uint32_t id) {
  for (const auto& [attribute, value] : n.attributes) {
    if (attribute == id && value.vt() == VT_R8) return value.r8();
  }
  return -1.0;
}

bool Active(const EventNotification& n) { return (n.new_state & kConditionActive) != 0; }
bool Acked(const EventNotification& n) { return (n.new_state & kConditionAcked) != 0; }

// The plant above on a simulated PLC, loaded by a manager with `registry` as its store, and an
// event subscription that logs everything.
class SimulatedPlant : public testing::Test {
 protected:
  void Load(const std::string& registry) {
    const fs::path link = dir_ / "line";
    std::ofstream(dir_ / "plant.txt") << PlantText(link);
    std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n" << registry;
    SimulatorOptions options;
    options.plcs = {{"PLC1", SnpDialect::kSnp}};
    options.link_path = link.string();
    sim_ = std::make_unique<PlcSimulator>(options);
    std::string error;
    ASSERT_EQ(sim_->Start(&error), S_OK) << error;
    ASSERT_EQ(sim_->SetWord("PLC1", kMemR, 1, 50), S_OK);
    manager_ = std::make_unique<ServerManager>(ServerManager::Options{});
    ASSERT_EQ(manager_->Start(RegistryStore(dir_ / "registry.reg")), S_OK);
    ASSERT_EQ(manager_->LoadConfiguration((dir_ / "plant.mdb").string()), S_OK);
    ASSERT_EQ(manager_->event_server().CreateSubscription(
                  true, 0, 0, [this](const EventBatch& b) { log_.Add(b); }, &subscription_, nullptr,
                  nullptr),
              S_OK);
  }

  void TearDown() override {
    if (manager_ != nullptr) {
      manager_->StopAlarms();
      manager_->event_server().RemoveSubscription(subscription_);
    }
  }

  TempDir dir_;
  std::unique_ptr<PlcSimulator> sim_;
  std::unique_ptr<ServerManager> manager_;
  EventLog log_;
  std::shared_ptr<EventSubscription> subscription_;
};

TEST_F(SimulatedPlant, ARegisterCrossesHiAndHiHiAndBack) {
  ASSERT_NO_FATAL_FAILURE(Load(""));
  ServerManager& manager = *manager_;
  PlcSimulator& sim = *sim_;
  EventLog& log = log_;
  EventServer& events = manager.event_server();
  ASSERT_EQ(manager.StartAlarms(), S_OK);

  const std::u16string level = u"Line.PLC.Tank.Level";
  auto level_in = [&](const std::u16string& sub, bool active) {
    return [&, sub, active](const EventNotification& n) {
      return n.source == level && n.event_type == kConditionEvent && Active(n) == active &&
             (!active || n.sub_condition == sub);
    };
  };
  std::size_t at = 0;
  EventNotification n;

  ASSERT_EQ(sim.SetWord("PLC1", kMemR, 1, 85), S_OK);
  ASSERT_TRUE(log.WaitFor(level_in(u"HI", true), &at, &n));
  EXPECT_EQ(n.condition, u"LIMIT_EXCEEDED");
  EXPECT_EQ(n.category, kLimitCategoryId);
  EXPECT_EQ(n.severity, 500u);
  EXPECT_TRUE(n.ack_required);
  EXPECT_FALSE(Acked(n));
  EXPECT_EQ(n.message, u"Tank 1 high");  // "%s %s": the item's text, then the HI message
  EXPECT_EQ(Attribute(n, kCvAttributeId), 85.0);
  EXPECT_EQ(Attribute(n, kLimitValueExceededAttributeId), 80.0);
  EXPECT_EQ(Attribute(n, kNextLimAttributeId), 90.0);

  ASSERT_EQ(sim.SetWord("PLC1", kMemR, 1, 95), S_OK);
  ASSERT_TRUE(log.WaitFor(level_in(u"HI_HI", true), &at, &n));
  EXPECT_EQ(n.severity, 700u);
  EXPECT_EQ(Attribute(n, kCvAttributeId), 95.0);
  EXPECT_EQ(Attribute(n, kLimitValueExceededAttributeId), 90.0);
  EXPECT_EQ(Attribute(n, kPrevLimAttributeId), 80.0);

  // The operator acknowledges the HI_HI activation.
  EXPECT_EQ(
      events.AckCondition(level, u"LIMIT_EXCEEDED", n.active_time, n.cookie, u"operator", u"seen"),
      S_OK);
  ASSERT_TRUE(log.WaitFor(
      [&](const EventNotification& e) {
        return e.source == level && Acked(e) && (e.change_mask & kChangeAckState) != 0;
      },
      &at, &n));
  EXPECT_TRUE(Active(n));

  ASSERT_EQ(sim.SetWord("PLC1", kMemR, 1, 40), S_OK);
  ASSERT_TRUE(log.WaitFor(level_in(u"", false), &at, &n));
  EXPECT_TRUE(Acked(n));  // acknowledged while active: nothing is left to acknowledge
  ConditionState state;
  ASSERT_EQ(events.QueryCondition(level, u"LIMIT_EXCEEDED", &state), S_OK);
  EXPECT_EQ(state.state & kConditionActive, 0);

  // The digital alarm: a trip needs no acknowledgement.
  const std::u16string trip = u"Line.PLC.Tank.Trip";
  ASSERT_EQ(sim.SetBit("PLC1", kMemM, 1, true), S_OK);
  std::size_t trip_at = 0;
  ASSERT_TRUE(log.WaitFor([&](const EventNotification& e) { return e.source == trip && Active(e); },
                          &trip_at, &n));
  EXPECT_EQ(n.condition, u"DIGITAL_EXCEPTION");
  EXPECT_EQ(n.category, kDigitalCategoryId);
  EXPECT_EQ(n.severity, 600u);
  EXPECT_FALSE(n.ack_required);
  EXPECT_EQ(n.message, u"Pump 1 pump");  // the condition message is used (flag on)
}

// With "TrackingWrites" 3 every write raises a tracking event, then a simple event, with the
// write's message and a severity by its result.
TEST_F(SimulatedPlant, TrackingWritesThreeRaisesBothEventsPerWrite) {
  ASSERT_NO_FATAL_FAILURE(
      Load("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE]\n"
           "\"TrackingWrites\"=dword:00000003\n"));
  std::shared_ptr<Group> group;
  GroupSpec spec;
  spec.active = false;
  ASSERT_EQ(manager_->da_server().AddGroup(spec, nullptr, &group, nullptr), S_OK);
  std::vector<ItemResult> added;
  const ItemDef item{u"Line.PLC.Tank.Level", VT_EMPTY, true, 1};
  ASSERT_EQ(group->AddItems(std::span(&item, 1), &added), S_OK);
  const std::uint32_t handle = added[0].server_handle;
  std::vector<WriteResult> results;
  const Variant good = Variant::I4(42);
  ASSERT_EQ(group->Write(std::span(&handle, 1), std::span(&good, 1), &results), S_OK);
  const Variant bad = Variant::Str(u"full");
  EXPECT_EQ(group->Write(std::span(&handle, 1), std::span(&bad, 1), &results), S_FALSE);
  manager_->da_server().RemoveGroup(group);
  std::uint16_t word = 0;
  ASSERT_EQ(sim_->GetWord("PLC1", kMemR, 1, &word), S_OK);
  EXPECT_EQ(word, 42);

  struct Expected {
    std::uint32_t event_type;
    std::uint32_t category;
    std::uint32_t severity;
    std::u16string message;
  };
  const std::u16string refused = u"Unable to convert the value into the canonical data type.";
  const std::vector<Expected> expected = {
      {kTrackingEvent, kAdvancedControlCategoryId, 100, u"Write operation succeeded."},
      {kSimpleEvent, kSystemMessageCategoryId, 100, u"Write operation succeeded."},
      {kTrackingEvent, kAdvancedControlCategoryId, 500, refused},
      {kSimpleEvent, kSystemMessageCategoryId, 500, refused},
  };
  std::size_t at = 0;
  for (const Expected& e : expected) {
    EventNotification n;
    ASSERT_TRUE(log_.WaitFor(
        [](const EventNotification& x) { return x.event_type != kConditionEvent; }, &at, &n));
    EXPECT_EQ(n.event_type, e.event_type);
    EXPECT_EQ(n.source, u"Line.PLC.Tank.Level");
    EXPECT_EQ(n.category, e.category);
    EXPECT_EQ(n.severity, e.severity);
    EXPECT_EQ(n.message, e.message);
    EXPECT_EQ(n.actor, u"");
  }
}

fs::path SourceDir() {
  const char* dir = std::getenv("T35_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(T35_SOURCE_DIR_FALLBACK);
}

// The demo's simulated valve (a square wave, 0 for the first quarter of each 10 s) trips its
// digital alarm on its own: a new user sees alarms come and go without a PLC. The ports lead
// nowhere, so the PLC items only show a communication failure. Whatever the phase at the start,
// a trip and its return both come within 11 s of the first value (at most 2.5 s at 0 before the
// trip, 7.5 s at 1 before the return, and the definition's 1 s update period): the run lasts
// 15 s.
TEST(DemoEvents, TheSimulatedValveTripsOnItsOwn) {
  TempDir dir;
  std::ofstream(dir / "registry.reg")
      << "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\"
         "Configuration]\n"
      << "\"FileName\"=\"" << (SourceDir() / "examples" / "plant.mdb").string() << "\"\n\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 AE\\"
         "SerialPorts]\n"
      << "\"COM1\"=\"" << (dir / "no-line-1").string() << "\"\n"
      << "\"COM2\"=\"" << (dir / "no-line-2").string() << "\"\n";
  const test_support::CommandResult r = test_support::RunCommand(
      "TOLVANE35_REGISTRY='" + (dir / "registry.reg").string() + "' TOLVANE35_TRACE_DIR='" +
          dir.path().string() + "' '" T35_CTL "' events --seconds 15 --json",
      dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string valve =
      R"("source": "BoilerLine.Boiler.Simulation.ValveSquare", "condition": "DIGITAL_EXCEPTION", )"
      R"("subCondition": "Default", "category": "0xEC000101", "severity": 700, )";
  EXPECT_NE(
      r.out.find(
          valve +
          R"("message": "Valve tripped", "ackRequired": true, "active": true, "acked": false, "quality": "0xC0", "attributes": {"NORMAL STATE": false, "CV": true}})"),
      std::string::npos)
      << r.out;
  // Back to normal, the trip still waits for its acknowledgement.
  EXPECT_NE(
      r.out.find(
          valve +
          R"("message": "Valve tripped", "ackRequired": true, "active": false, "acked": false, "quality": "0xC0", "attributes": {"NORMAL STATE": false, "CV": false}})"),
      std::string::npos)
      << r.out;
  // One object per line, each with the time first.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < r.out.size(); ++lines) {
    EXPECT_EQ(r.out.compare(at, 10, "{\"time\": \""), 0) << r.out.substr(at, 80);
    const std::size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(r.out[end - 1], '}');
    at = end + 1;
  }
  EXPECT_GE(lines, 3u);
}

}  // namespace
}  // namespace t35
