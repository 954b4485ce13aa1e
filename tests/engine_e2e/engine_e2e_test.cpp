// The whole chain on the bundled demo configuration: the configuration loaded as the server
// loads it, the engine's groups, the SNP and SNP-X driver, and simulated PLCs on two
// pseudo-terminals reached as COM1: and COM2: through the registry store. tolvane35ctl runs as
// a program; the pulled-line test runs the engine in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "server/app/server_manager.h"
#include "server/snp/memory_model.h"
#include "toolkit/da_server.h"
#include "toolkit/group.h"
#include "tools/plcsim/plc_simulator.h"

namespace t35 {
namespace {

namespace fs = std::filesystem;
using plcsim::PlcConfig;
using plcsim::PlcSimulator;
using plcsim::SimulatorOptions;
using test_support::CommandResult;
using test_support::TempDir;

fs::path SourceDir() {
  const char* dir = std::getenv("T35_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(T35_SOURCE_DIR_FALLBACK);
}

std::unique_ptr<PlcSimulator> StartSim(std::vector<PlcConfig> plcs, const fs::path& link) {
  SimulatorOptions options;
  options.plcs = std::move(plcs);
  options.link_path = link.string();
  auto sim = std::make_unique<PlcSimulator>(options);
  std::string error;
  EXPECT_EQ(sim->Start(&error), S_OK) << error;
  return sim;
}

// The demo's registry: the demo configuration, COM1: and COM2: on the simulated lines.
void WriteRegistry(const fs::path& file, const fs::path& config, const fs::path& dir) {
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 "
                         "AE\\Configuration]\n"
                      << "\"FileName\"=\"" << config.string() << "\"\n\n"
                      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvarin\\Tolvane35 DA and Tolvane35 "
                         "AE\\SerialPorts]\n"
                      << "\"COM1\"=\"" << (dir / "boiler-line").string() << "\"\n"
                      << "\"COM2\"=\"" << (dir / "tank-line").string() << "\"\n";
}

// The five engine tables and the eight template tables, empty.
std::string EmptyEngineTables() {
  std::string out;
  for (const char* s :
       {"CONVERSIONS", "SIMULATIONSIGNALS", "DIGITALALARMDEFINITIONS", "LIMITALARMDEFINITIONS",
        "DEVICEPARAMETERS", "TEMPLATE1FOLDERSROOT", "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT",
        "TEMPLATE1DATAITEMS", "TEMPLATE2FOLDERSROOT", "TEMPLATE2FOLDERS", "TEMPLATE2DATAITEMSROOT",
        "TEMPLATE2DATAITEMS"}) {
    out += std::string("#") + s + "\nh\n";
  }
  return out;
}

// A data-item row of 38 columns with its memory type, address and data type code.
std::string DataItemRow(int id, const std::string& name, int memory_type, int address,
                        int data_type) {
  return std::to_string(id) + ",1,\"" + name +
         "\",0,0,0,0,0,0,0,0,\"\",0,0,\"\",\"\",\"\",\"\",\"\",0,0,0,\"\",\"\",\"\",\"\"," +
         std::to_string(memory_type) + "," + std::to_string(address) + ",0,0,0," +
         std::to_string(data_type) + ",0,0,\"\",0,0,0\n";
}

class DemoPlant : public testing::Test {
 protected:
  void SetUp() override {
    WriteRegistry(dir_ / "registry.reg", SourceDir() / "examples" / "plant.mdb", dir_.path());
    boiler_ = StartSim({{"BOILER1", SnpDialect::kSnp}, {"PACK01", SnpDialect::kSnp}},
                       dir_ / "boiler-line");
    tanks_ = StartSim({{"TANKS", SnpDialect::kSnpX}}, dir_ / "tank-line");
  }

  CommandResult Ctl(const std::string& args) {
    return test_support::RunCommand("TOLVANE35_REGISTRY='" + (dir_ / "registry.reg").string() +
                                        "' TOLVANE35_TRACE_DIR='" + dir_.path().string() +
                                        "' '" T35_CTL "' " + args,
                                    dir_);
  }

  TempDir dir_;
  std::unique_ptr<PlcSimulator> boiler_;
  std::unique_ptr<PlcSimulator> tanks_;
};

TEST_F(DemoPlant, CheckShowsPortsDevicesFoldersTemplatesAndLeaves) {
  const CommandResult r = Ctl("check --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"result\": \"0x00000000\", \"tree\": [{\"name\": \"BoilerLine\", "
                        "\"id\": \"BoilerLine\", \"kind\": \"port\", \"children\": [",
                        0),
            0u)
      << r.out;
  const char* fragments[] = {
      R"({"name": "BaudRate", "id": "BoilerLine.BaudRate", "kind": "leaf", "type": "VT_I4", "access": "r", "children": []})",
      R"({"name": "FileName", "id": "TankLine.FileName", "kind": "leaf", "type": "VT_BSTR", "access": "r", "children": []})",
      // Template 1 under a device, template 2 under two folders.
      R"({"name": "Conveyor", "id": "BoilerLine.Packer.Drives.Conveyor", "kind": "folder")",
      R"({"name": "State", "id": "TankLine.TankFarm.Pump2.Motor.State", "kind": "item", "type": "VT_UI2", "access": "rw", "children": []})",
      R"({"name": "Temperatures", "id": "TankLine.TankFarm.Tank1.Temperatures", "kind": "item", "type": "VT_ARRAY|VT_I2", "access": "rw")",
      R"({"name": "CpuRunning", "id": "BoilerLine.Boiler.CpuRunning", "kind": "item", "type": "VT_BOOL", "access": "r")",
  };
  for (const char* f : fragments) EXPECT_NE(r.out.find(f), std::string::npos) << f;

  const CommandResult plain = Ctl("check");
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Template-2 items carry the base address of the folder they are reached through.
  EXPECT_NE(plain.out.find("State (item) %R303 UINT VT_UI2 rw"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("State (item) %R403 UINT VT_UI2 rw"), std::string::npos);
  EXPECT_NE(plain.out.find("TestSetpoint (item) %R202 REAL simulated VT_R4 rw"), std::string::npos);
}

TEST_F(DemoPlant, ReadsEveryDataTypeOverSnpAndSnpX) {
  ASSERT_EQ(boiler_->SetBit("BOILER1", kMemI, 9, true), S_OK);
  ASSERT_EQ(boiler_->SetWord("BOILER1", kMemR, 40, 1), S_OK);  // DINT, low word first
  ASSERT_EQ(boiler_->SetWord("BOILER1", kMemR, 41, 2), S_OK);
  ASSERT_EQ(boiler_->SetWord("BOILER1", kMemAI, 5, 0), S_OK);  // REAL 50.0
  ASSERT_EQ(boiler_->SetWord("BOILER1", kMemAI, 6, 0x4248), S_OK);
  ASSERT_EQ(boiler_->SetWord("PACK01", kMemR, 10, 0xFFFE), S_OK);  // INT -2
  ASSERT_EQ(boiler_->SetWord("PACK01", kMemR, 1, 0xFFFF), S_OK);   // UDINT 4294967295
  ASSERT_EQ(boiler_->SetWord("PACK01", kMemR, 2, 0xFFFF), S_OK);
  // The tank farm's parameter set swaps the words of 32-bit values.
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 110, 1), S_OK);
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 111, 2), S_OK);
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 900, 0x4142), S_OK);  // STRING "ABC"
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 901, 0x4300), S_OK);
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 303, 0x00F0), S_OK);  // UINT with a bit field
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 100, 5), S_OK);
  ASSERT_EQ(tanks_->SetWord("TANKS", kMemR, 103, 0xFFFF), S_OK);
  for (std::uint32_t a : {33u, 35u, 40u, 41u})
    ASSERT_EQ(tanks_->SetBit("TANKS", kMemI, a, true), S_OK);

  struct Case {
    const char* id;
    const char* value_and_type;
  };
  const Case cases[] = {
      {"BoilerLine.Boiler.Burner.Flame.FlameDetected", R"("value": true, "type": "VT_BOOL")"},
      {"BoilerLine.Boiler.Burner.Flame.FlameSignal", R"("value": 131073, "type": "VT_I4")"},
      {"BoilerLine.Boiler.Burner.SteamPressure", R"("value": 50, "type": "VT_R4")"},
      {"BoilerLine.Packer.Drives.Conveyor.Speed", R"("value": -2, "type": "VT_I2")"},
      {"BoilerLine.Packer.BatchCount", R"("value": 4294967295, "type": "VT_UI4")"},
      {"TankLine.TankFarm.Tank1.Totaliser", R"("value": 65538, "type": "VT_UI4")"},
      {"TankLine.TankFarm.Name", R"("value": "ABC", "type": "VT_BSTR")"},
      {"TankLine.TankFarm.Pump1.Motor.Overload", R"("value": 15, "type": "VT_UI2")"},
      {"TankLine.TankFarm.Tank1.Temperatures",
       R"("value": [5, 0, 0, -1], "type": "VT_ARRAY|VT_I2")"},
      {"TankLine.TankFarm.Recipe", R"("value": [5, 6, 7], "type": "VT_ARRAY|VT_I2")"},
      {"TankLine.TankFarm.Tank1.LevelSwitches",
       R"("value": [true, false, true, false, false, false, false, true], "type": "VT_ARRAY|VT_BOOL")"},
      {"BoilerLine.BaudRate", R"("value": 19200, "type": "VT_I4")"},
  };
  std::string args = "read --json";
  for (const Case& c : cases) args += std::string(" ") + c.id;
  const CommandResult r = Ctl(args);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const Case& c : cases) {
    const std::string item = std::string(R"({"id": ")") + c.id + "\", " + c.value_and_type +
                             R"(, "quality": "0xC0", "timestamp": ")";
    EXPECT_NE(r.out.find(item), std::string::npos) << item << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find(R"("result": "0x8)"), std::string::npos) << r.out;
}

TEST_F(DemoPlant, UnknownItemsAndSimulatedItemsWithoutSignal) {
  const CommandResult r =
      Ctl("read --json BoilerLine.NoSuchDevice.X BoilerLine.Boiler.Commissioning.SpareProbe");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.out.find(
          R"({"id": "BoilerLine.NoSuchDevice.X", "value": null, "type": "VT_EMPTY", "quality": "0x00", "timestamp": null, "result": "0xC0040007"})"),
      std::string::npos)
      << r.out;
  // Its signal is not loaded: configuration error, and no frame reaches the PLC for it.
  EXPECT_NE(
      r.out.find(
          R"({"id": "BoilerLine.Boiler.Commissioning.SpareProbe", "value": null, "type": "VT_R4", "quality": "0x04")"),
      std::string::npos)
      << r.out;
}

// One simulated item of each signal kind, and one with a memory signal that nothing wrote yet.
TEST_F(DemoPlant, SimulatedItemsReadTheirSignals) {
  struct Case {
    const char* name;
    const char* type_and_quality;
  };
  const Case cases[] = {
      {"ReadCount", R"("value": 1, "type": "VT_I4", "quality": "0xC0")"},
      {"WriteCount", R"("value": 0, "type": "VT_I4", "quality": "0xC0")"},
      {"Noise", R"("type": "VT_R4", "quality": "0xC0")"},
      {"TankRamp", R"("type": "VT_R4", "quality": "0xC0")"},
      {"LevelSine", R"("type": "VT_R4", "quality": "0xC0")"},
      {"ValveSquare", R"("type": "VT_R4", "quality": "0xC0")"},
      {"MixerTriangle", R"("type": "VT_R4", "quality": "0xC0")"},
      {"BatchStaircase", R"("type": "VT_R4", "quality": "0xC0")"},
      {"Scratch", R"("value": null, "type": "VT_R4", "quality": "0x00")"},
  };
  std::string args = "read --json";
  for (const Case& c : cases) args.append(" BoilerLine.Boiler.Simulation.").append(c.name);
  const CommandResult r = Ctl(args);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const Case& c : cases) {
    std::string id = R"({"id": "BoilerLine.Boiler.Simulation.)";
    id.append(c.name).append("\", ");
    const std::size_t at = r.out.find(id);
    ASSERT_NE(at, std::string::npos) << id << "\n" << r.out;
    const std::string item = r.out.substr(at, r.out.find('}', at) - at);
    EXPECT_NE(item.find(c.type_and_quality), std::string::npos) << item;
  }
}

TEST_F(DemoPlant, WritesGoThroughTheWritePathToThePlc) {
  const CommandResult r =
      Ctl("write --json BoilerLine.Packer.Drives.Conveyor.SpeedSetpoint=-7 "
          "'TankLine.TankFarm.Tank1.Temperatures=[1;2;3;4]' TankLine.TankFarm.Name=HELLO "
          "BoilerLine.Boiler.Burner.FuelValve=True BoilerLine.Boiler.CpuRunning=1 "
          "'TankLine.TankFarm.Tank1.LevelSwitches=[1;0;1;0;1;0;1;0]' "
          "TankLine.TankFarm.Tank1.Level=40000 TankLine.TankFarm.Pump2.Motor.RunHours=70000");
  EXPECT_EQ(r.status, 1) << r.err;  // two items are refused
  const char* expected =
      R"({"items": [{"id": "BoilerLine.Packer.Drives.Conveyor.SpeedSetpoint", "result": "0x00000000", "message": "Write operation succeeded."}, )"
      R"({"id": "TankLine.TankFarm.Tank1.Temperatures", "result": "0x00000000", "message": "Write operation succeeded."}, )"
      R"({"id": "TankLine.TankFarm.Name", "result": "0x00000000", "message": "Write operation succeeded."}, )"
      R"({"id": "BoilerLine.Boiler.Burner.FuelValve", "result": "0x00000000", "message": "Write operation succeeded."}, )"
      R"({"id": "BoilerLine.Boiler.CpuRunning", "result": "0xC0040006", "message": "An attempt was made to write into non-writeable item."}, )"
      R"({"id": "TankLine.TankFarm.Tank1.LevelSwitches", "result": "0x00000000", "message": "Write operation succeeded."}, )"
      // Level is converted (raw 0..32000 for 0..100 %): 40000 % is far beyond its INT register.
      R"({"id": "TankLine.TankFarm.Tank1.Level", "result": "0x8002000A", "message": "Unable to convert the value into the device data type."}, )"
      R"({"id": "TankLine.TankFarm.Pump2.Motor.RunHours", "result": "0x00000000", "message": "Write operation succeeded."}]})"
      "\n";
  EXPECT_EQ(r.out, expected);

  std::uint16_t w = 0;
  ASSERT_EQ(boiler_->GetWord("PACK01", kMemR, 11, &w), S_OK);
  EXPECT_EQ(w, 0xFFF9);
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(tanks_->GetWord("TANKS", kMemR, 100 + i, &w), S_OK);
    EXPECT_EQ(w, i + 1);
  }
  ASSERT_EQ(tanks_->GetWord("TANKS", kMemR, 900, &w), S_OK);
  EXPECT_EQ(w, ('H' << 8) | 'E');
  bool bit = false;
  ASSERT_EQ(boiler_->GetBit("BOILER1", kMemQ, 17, &bit), S_OK);
  EXPECT_TRUE(bit);
  // Every element of a bit array, each to its own %I bit.
  for (std::uint32_t a = 33; a <= 40; ++a) {
    ASSERT_EQ(tanks_->GetBit("TANKS", kMemI, a, &bit), S_OK);
    EXPECT_EQ(bit, a % 2 == 1) << "%I" << a;
  }
  // 70000 = 0x00011170 at the template-2 address of Pump2 (base 400), words swapped.
  ASSERT_EQ(tanks_->GetWord("TANKS", kMemR, 401, &w), S_OK);
  EXPECT_EQ(w, 0x0001);
  ASSERT_EQ(tanks_->GetWord("TANKS", kMemR, 402, &w), S_OK);
  EXPECT_EQ(w, 0x1170);
}

TEST_F(DemoPlant, ABrokenFileSaysWhereItIsBroken) {
  const std::string text =
      "#PORTS\nID,Unused1,Name,NodeValue,Simulated,IntervalTiming,DeviceName,BaudRate,ByteSize,"
      "OutxCtsFlow,ParityChecking,ParityScheme,RtsControl,StopBits,ProtocolMode\n"
      "1,0,\"Line\",0,0,0,\"COM1\",19200,8,0,0,0,1,0,0\n"
      "#DEVICES\nh\n1,1,\"PLC\",0,0,0,1,0,1000,1000,3,1000,8,8,0,0,0,0,0,\"PLC\"\n"
      "#FOLDERS\nh\n1,1,0,\"A\",0,0,0,0,0,0,0\n2,1,7,\"B\",0,0,0,0,0,0,0\n";
  std::string sections;
  for (const char* s :
       {"CONVERSIONS", "SIMULATIONSIGNALS", "DIGITALALARMDEFINITIONS", "LIMITALARMDEFINITIONS",
        "DEVICEPARAMETERS", "TEMPLATE1FOLDERSROOT", "TEMPLATE1FOLDERS", "TEMPLATE1DATAITEMSROOT",
        "TEMPLATE1DATAITEMS", "TEMPLATE2FOLDERSROOT", "TEMPLATE2FOLDERS", "TEMPLATE2DATAITEMSROOT",
        "TEMPLATE2DATAITEMS", "DATAITEMSROOT", "DATAITEMS"}) {
    sections += std::string("#") + s + "\nheader\n";
  }
  std::ofstream(dir_ / "broken.txt") << sections << text;
  const CommandResult r = Ctl("check --json --config '" + (dir_ / "broken.mdb").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(R"({"result": "0x80070057", "tree": [{"name": "Line")", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("broken.txt:" + std::to_string(40) +
                       ": table \"Folders\", row 2: "
                       "Failed to find recursive parent in DBExchange. (E_INVALIDARG "
                       "0x80070057)"),
            std::string::npos)
      << r.err;
}

// A port the device cannot set up fails its items with a communication failure and says why,
// naming the port. A pseudo-terminal drops parity at the first open and refuses it from then on.
TEST_F(DemoPlant, APortThatCannotBeSetUpSaysWhy) {
  std::string text = EmptyEngineTables();
  text +=
      "#PORTS\nh\n1,0,\"Line\",0,0,0,\"COM1\",19200,8,0,1,1,1,0,0\n"
      "#DEVICES\nh\n1,1,\"PLC\",0,0,0,1,0,300,300,3,1000,8,8,0,0,0,0,0,\"BOILER1\"\n"
      "#FOLDERS\nh\n#DATAITEMSROOT\nh\n" +
      DataItemRow(1, "Level", 11, 1, 3) + "#DATAITEMS\nh\n";
  std::ofstream(dir_ / "odd.txt") << text;
  const std::string read = "read --config '" + (dir_ / "odd.mdb").string() + "' Line.PLC.Level";
  Ctl(read);
  const CommandResult r = Ctl(read);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("quality 0x18"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("parity cannot be set on this device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("COM1: open error"), std::string::npos) << r.err;
}

// A line that goes away reads as a communication failure and comes back without a restart.
TEST(PulledLine, ReadsCommFailureThenRecovers) {
  TempDir dir;
  const fs::path link = dir / "line";
  std::ofstream(dir / "plant.txt")
      << EmptyEngineTables() << "#PORTS\nh\n1,0,\"Line\",0,0,0,\"" << link.string()
      << "\",19200,8,0,0,0,1,0,0\n#DEVICES\nh\n"
         "1,1,\"PLC\",0,0,0,1,0,300,300,1,0,8,8,0,0,0,0,0,\"PLC1\"\n#FOLDERS\nh\n"
         "#DATAITEMSROOT\nh\n"
      << DataItemRow(1, "Level", 11, 1, 3) << "#DATAITEMS\nh\n";
  std::ofstream(dir / "registry.reg") << "Windows Registry Editor Version 5.00\n";
  auto sim = StartSim({{"PLC1", SnpDialect::kSnp}}, link);
  ASSERT_EQ(sim->SetWord("PLC1", kMemR, 1, 42), S_OK);

  ServerManager manager(ServerManager::Options{});
  ASSERT_EQ(manager.Start(RegistryStore(dir / "registry.reg")), S_OK);
  ASSERT_EQ(manager.LoadConfiguration((dir / "plant.mdb").string()), S_OK);
  std::shared_ptr<Group> group;
  GroupSpec spec;
  spec.active = false;
  ASSERT_EQ(manager.da_server().AddGroup(spec, nullptr, &group, nullptr), S_OK);
  std::vector<ItemResult> added;
  const ItemDef item{u"Line.PLC.Level", VT_EMPTY, true, 1};
  ASSERT_EQ(group->AddItems(std::span(&item, 1), &added), S_OK);
  const std::uint32_t handle = added[0].server_handle;
  auto read = [&] {
    std::vector<ItemState> states;
    group->Read(DataSource::kDevice, std::span(&handle, 1), &states);
    return states.at(0);
  };

  ItemState s = read();
  EXPECT_EQ(s.data.quality, kQualityGood);
  EXPECT_EQ(s.data.value, Variant::I2(42));

  sim.reset();  // the line is gone
  EXPECT_EQ(read().data.quality, kQualityCommFailure);

  sim = StartSim({{"PLC1", SnpDialect::kSnp}}, link);
  ASSERT_EQ(sim->SetWord("PLC1", kMemR, 1, 43), S_OK);
  s = read();
  EXPECT_EQ(s.data.quality, kQualityGood);
  EXPECT_EQ(s.data.value, Variant::I2(43));
  manager.da_server().RemoveGroup(group);
}

}  // namespace
}  // namespace t35
