// The plcsim program's command line and control commands: parsing into simulator options,
// memory presets and faults, and applying those to a running simulator. Pure parsing except
// LoadPresetFile (reads a file) and the Apply/Run helpers (call the simulator).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"
#include "tools/plcsim/plc_simulator.h"

namespace t35::plcsim {

// "[ID@]%R1=5" or "%R1=1,2,3" (consecutive addresses) or "%M3=1": values of PLC memory.
struct MemoryPreset {
  std::string plc;  // "" the first PLC
  int memory_type = 0;
  std::uint32_t address = 1;
  std::vector<std::uint16_t> values;  // registers, or 0/1 for bits
};
HResult ParseMemoryPreset(std::string_view text, MemoryPreset* preset, std::string* error);
// One preset per line; blank lines and lines starting with # are skipped. Errors name the
// file and line.
HResult LoadPresetFile(const std::string& path, std::vector<MemoryPreset>* presets,
                       std::string* error);
HResult ApplyPreset(PlcSimulator& sim, const MemoryPreset& preset, std::string* error);

// "[ID@]KIND[=ARG][:N]": KIND noise[=COUNT], bcc, nak, plc-error[=MAJOR,MINOR], silence, drop;
// N the Nth eligible reply (once), without N every reply.
struct FaultRequest {
  std::string plc;  // "" every PLC
  Fault fault;
};
HResult ParseFaultRequest(std::string_view text, FaultRequest* request, std::string* error);

struct CommandLine {
  SimulatorOptions options;
  std::vector<MemoryPreset> presets;
  std::vector<FaultRequest> faults;
  std::string log_path;  // --log FILE
  bool verbose = false;  // -v: log to stderr
  bool control = false;  // --control: commands on stdin
  bool help = false;
};
// Parses the arguments after the program name. E_INVALIDARG with `error` naming the option.
HResult ParseCommandLine(std::span<const std::string> args, CommandLine* out, std::string* error);
const char* Usage();

// One control command ("set %R1=5", "get %R1", "fault bcc:2", "clear", "counters", "quit");
// returns the answer line. `quit` is set by "quit".
std::string RunControlCommand(PlcSimulator& sim, std::string_view line, bool* quit);

}  // namespace t35::plcsim
