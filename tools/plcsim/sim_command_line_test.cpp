/*
 * Exercises the text front end of the simulator: memory presets, preset files, fault requests, the
 * full argument list and the control commands. The two table-driven suites run each case struct
 * through a parser and compare the parsed fields, and the plain tests beside them check that
 * malformed text gives E_INVALIDARG. The control test sends a series of commands to one
 * PlcSimulator, so its later answers depend on what the earlier commands stored.
 */
#include "tools/plcsim/sim_command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace t35::plcsim {
namespace {

// `text` is the input and the other fields are the expected result. An empty `plc` stands for a
// text without a "NAME@" prefix.
struct PresetCase {
  const char* text;
  const char* plc;
  int type;
  std::uint32_t address;
  std::vector<std::uint16_t> values;
};

class PresetTest : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetTest, Parses) {
  MemoryPreset p;
  std::string error;
  ASSERT_EQ(ParseMemoryPreset(GetParam().text, &p, &error), S_OK) << error;
  EXPECT_EQ(p.plc, GetParam().plc);
  EXPECT_EQ(p.memory_type, GetParam().type);
  EXPECT_EQ(p.address, GetParam().address);
  EXPECT_EQ(p.values, GetParam().values);
}

// The second case covers most of the value syntax: a lower-case memory name, a named PLC, a
// negative number and a hexadecimal one. -1 is kept as its 16-bit two's complement, 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Texts, PresetTest,
    ::testing::Values(PresetCase{"%R1=5", "", kMemR, 1, {5}},
                      PresetCase{"PLC2@%ai10=1,-1,0x8000", "PLC2", kMemAI, 10, {1, 0xFFFF, 0x8000}},
                      PresetCase{"%M3=1", "", kMemM, 3, {1}},
                      PresetCase{"%SC7=0,1", "", kMemSC, 7, {0, 1}}));

TEST(PresetTest, RefusesBadTexts) {
  // 65536 and -32769 lie just outside what 16 bits can hold as unsigned and signed values. %R0
  // fails because addresses start at 1, and %M1=2 because a discrete point takes only 0 or 1.
  for (const char* text :
       {"%R1", "%X1=1", "%R0=1", "%R1=65536", "%R1=-32769", "%M1=2", "%R1=", "%R1=1,", "%R1=abc"}) {
    MemoryPreset p;
    std::string error;
    EXPECT_EQ(ParseMemoryPreset(text, &p, &error), E_INVALIDARG) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(PresetTest, FileErrorsNameFileAndLine) {
  // The process ID in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("plcsim_preset_" + std::to_string(getpid())))
          .string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(path) << "# presets\n%R1=1\n\n  %M2=1  \n%R2=x\n";
  std::vector<MemoryPreset> presets;
  std::string error;
  EXPECT_EQ(LoadPresetFile(path, &presets, &error), E_INVALIDARG);
  EXPECT_EQ(error.rfind(path + ":5: bad value x", 0), 0u) << error;
  // The two good presets ahead of the bad line stay in the output even though the load fails.
  EXPECT_EQ(presets.size(), 2u);
  std::filesystem::remove(path);
}

struct FaultCase {
  const char* text;
  const char* plc;
  FaultKind kind;
  std::uint32_t nth;
  std::uint8_t major;
  std::uint8_t minor;
  std::uint16_t noise;
};

class FaultRequestTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultRequestTest, Parses) {
  const FaultCase& c = GetParam();
  FaultRequest s;
  std::string error;
  ASSERT_EQ(ParseFaultRequest(c.text, &s, &error), S_OK) << error;
  EXPECT_EQ(s.plc, c.plc);
  EXPECT_EQ(s.fault.kind, c.kind);
  EXPECT_EQ(s.fault.nth, c.nth);
  EXPECT_EQ(s.fault.major, c.major);
  EXPECT_EQ(s.fault.minor, c.minor);
  EXPECT_EQ(s.fault.noise_bytes, c.noise);
}

// A text without ":N" gives nth 0, every eligible reply, whereas a default Fault has nth 1. Status
// 5, 0 and 8 noise bytes are the Fault defaults. In "plc-error=0x0C,2:2" the status is 12 and 2,
// and the last 2 is the count.
INSTANTIATE_TEST_SUITE_P(
    Texts, FaultRequestTest,
    ::testing::Values(FaultCase{"bcc", "", FaultKind::kBadBcc, 0, 5, 0, 8},
                      FaultCase{"bcc:3", "", FaultKind::kBadBcc, 3, 5, 0, 8},
                      FaultCase{"PLC2@silence:1", "PLC2", FaultKind::kSilence, 1, 5, 0, 8},
                      FaultCase{"plc-error=0x0C,2:2", "", FaultKind::kPlcError, 2, 12, 2, 8},
                      FaultCase{"noise=20", "", FaultKind::kNoise, 0, 5, 0, 20},
                      FaultCase{"drop", "", FaultKind::kDropByte, 0, 5, 0, 8},
                      FaultCase{"nak:1", "", FaultKind::kNak, 1, 5, 0, 8}));

TEST(FaultRequestTest, RefusesBadTexts) {
  // "bcc:0" is refused although nth 0 is valid inside a Fault: leaving out the count is how a text
  // asks for that. 300 does not fit a status byte, and "bcc=1" gives a value to a kind that takes
  // none.
  for (const char* text : {"boom", "bcc:0", "bcc:x", "plc-error=0,0", "plc-error=300,1", "noise=0",
                           "bcc=1", "silence:"}) {
    FaultRequest s;
    std::string error;
    EXPECT_EQ(ParseFaultRequest(text, &s, &error), E_INVALIDARG) << text;
  }
}

TEST(CommandLineTest, BuildsOptionsForEveryPlc) {
  // PLC A names no dialect and takes the one from --mode, while B overrides it with its own
  // suffix. --fault-attach stands after --fault and still has to reach that fault.
  const std::vector<std::string> args = {
      "--plc",   "A",       "--plc",   "B:snpx",         "--mode", "snp",   "--size",
      "%R=2048", "--set",   "B@%R1=7", "--pace",         "--baud", "19200", "--turnaround",
      "15",      "--fault", "A@bcc:2", "--fault-attach", "--link", "/tmp/x"};
  CommandLine cl;
  std::string error;
  ASSERT_EQ(ParseCommandLine(args, &cl, &error), S_OK) << error;
  // An ASSERT stops the test here, so a wrong count cannot lead to indexing past the end below.
  ASSERT_EQ(cl.options.plcs.size(), 2u);
  EXPECT_EQ(cl.options.plcs[0].dialect, SnpDialect::kSnp);
  EXPECT_EQ(cl.options.plcs[1].dialect, SnpDialect::kSnpX);
  EXPECT_EQ(cl.options.plcs[1].sizes[kMemR], 2048u);
  // A memory type that no --size option names keeps the maximum size.
  EXPECT_EQ(cl.options.plcs[1].sizes[kMemAI], kMaxMemorySize);
  EXPECT_TRUE(cl.options.pace);
  EXPECT_EQ(cl.options.baud, 19200u);
  EXPECT_EQ(cl.options.turnaround_ms, 15u);
  EXPECT_EQ(cl.options.link_path, "/tmp/x");
  ASSERT_EQ(cl.faults.size(), 1u);
  EXPECT_TRUE(cl.faults[0].fault.attach_replies);
  ASSERT_EQ(cl.presets.size(), 1u);
  EXPECT_EQ(cl.presets[0].plc, "B");
}

TEST(CommandLineTest, DefaultsToOnePointToPointPlcAndRefusesBadOptions) {
  CommandLine cl;
  std::string error;
  ASSERT_EQ(ParseCommandLine(std::vector<std::string>{"--mode", "snpx"}, &cl, &error), S_OK);
  ASSERT_EQ(cl.options.plcs.size(), 1u);
  EXPECT_EQ(cl.options.plcs[0].snp_id, "");
  EXPECT_EQ(cl.options.plcs[0].dialect, SnpDialect::kSnpX);
  // Only the first element spells out its type: the compiler deduces the list's element type from
  // it and cannot do so from nested braces alone. TOOLONGID has nine characters, one more than an
  // SNP ID holds.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--plc"},
                                              {"--plc", "TOOLONGID"},
                                              {"--plc", "A:x"},
                                              {"--baud", "fast"},
                                              {"--size", "%R=0"},
                                              {"--size", "%Z=10"},
                                              {"--bogus"}}) {
    EXPECT_EQ(ParseCommandLine(bad, &cl, &error), E_INVALIDARG) << bad[0];
  }
}

TEST(ControlTest, SetGetFaultAndCounters) {
  SimulatorOptions o;
  o.plcs = {{"A", SnpDialect::kSnp}};
  PlcSimulator sim(o);
  bool quit = false;
  EXPECT_EQ(RunControlCommand(sim, "set %R5=1,2", &quit), "ok");
  // The set above names no PLC and fills consecutive registers from %R5, so %R6 of A, the only
  // PLC, holds the second value.
  EXPECT_EQ(RunControlCommand(sim, "get A@%R6", &quit), "2");
  EXPECT_EQ(RunControlCommand(sim, "set %M1=1", &quit), "ok");
  EXPECT_EQ(RunControlCommand(sim, "get %M1", &quit), "1");
  EXPECT_EQ(RunControlCommand(sim, "get B@%M1", &quit).rfind("error", 0), 0u);
  EXPECT_EQ(RunControlCommand(sim, "fault A@nak:1", &quit), "ok");
  EXPECT_EQ(RunControlCommand(sim, "fault B@nak:1", &quit), "error: no PLC B");
  EXPECT_EQ(RunControlCommand(sim, "clear", &quit), "ok");
  // The space after the 0 makes the prefix match the whole number. No frame has been sent to this
  // simulator.
  EXPECT_EQ(RunControlCommand(sim, "counters", &quit).rfind("frames_received=0 ", 0), 0u);
  EXPECT_EQ(RunControlCommand(sim, "dance", &quit).rfind("error", 0), 0u);
  // None of the commands so far, the unknown one included, may raise the flag.
  EXPECT_FALSE(quit);
  EXPECT_EQ(RunControlCommand(sim, "quit", &quit), "ok");
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace t35::plcsim
