/*
 * Turns text into simulator options, memory presets and faults, and carries out control commands
 * on a simulator. The same preset and fault parsers serve the command line, the preset file and
 * the control commands, so a syntax change reaches them all. ParseCommandLine only collects
 * presets and faults; passing them to a simulator is left to its caller. The parsers that fill a
 * single result build it in a local and store it only on success, so a refused text leaves the
 * caller's object as it was.
 */
#include "tools/plcsim/sim_command_line.h"

#include <charconv>
#include <cstdio>
#include <fstream>

#include "server/snp/memory_model.h"

namespace t35::plcsim {
namespace {

// Parses a whole integer, decimal or 0x hex, within [lo, hi].
bool ParseInt(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  // The sign comes off before the prefix test, so "-0x10" is read as hex and gives -16.
  // std::from_chars takes neither a 0x prefix nor leading spaces, so the prefix is removed here
  // and " 2" is refused.
  int base = 10;
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Comparing `end` refuses trailing characters such as "12abc"; `ec` catches numbers too large
  // for 64 bits. A bare "0x" is too short for the prefix test and fails here, since decimal
  // parsing stops at the x.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
  v = negative ? -v : v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits "ID@rest" into its PLC and the rest.
std::string_view SplitPlc(std::string_view text, std::string* plc) {
  // "X1@%R1=5" gives "X1" and "%R1=5"; without an '@' the ID is empty. The returned view points
  // into the caller's text and must not outlive it.
  const auto at = text.find('@');
  if (at == std::string_view::npos) {
    plc->clear();
    return text;
  }
  *plc = std::string(text.substr(0, at));
  return text.substr(at + 1);
}

// Lets a parser store its message and return in one statement. `error` is written without a null
// check, so the parsers need a real string.
HResult Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return E_INVALIDARG;
}

}  // namespace

// Example: "X1@%R10=1,-1" gives PLC X1, address 10 and the values 1 and 65535. Whether the address
// exists in that PLC is not checked until ApplyPreset.
HResult ParseMemoryPreset(std::string_view text, MemoryPreset* preset, std::string* error) {
  MemoryPreset p;
  text = SplitPlc(text, &p.plc);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos)
    return Fail(error, "expected REF=VALUE, got " + std::string(text));
  std::uint16_t address = 0;
  if (Failed(ParseAddress(text.substr(0, eq), &p.memory_type, &address))) {
    return Fail(error, "bad reference " + std::string(text.substr(0, eq)));
  }
  p.address = address;
  const bool bits = IsBitMemory(p.memory_type);
  std::string_view values = text.substr(eq + 1);
  // The body runs at least once, so "%R1=" and a trailing comma both yield an empty value, which
  // ParseInt refuses. A parsed preset thus holds at least one value.
  while (true) {
    const auto comma = values.find(',');
    const std::string_view v = values.substr(0, comma);
    std::int64_t n = 0;
    if (!ParseInt(v, bits ? 0 : -32768, bits ? 1 : 65535, &n)) {
      return Fail(error, "bad value " + std::string(v) +
                             (bits ? " (bits take 0 or 1)" : " (registers take -32768..65535)"));
    }
    // Negative input becomes its 16-bit two's complement: -1 is stored as 65535 and -32768 as
    // 32768.
    p.values.push_back(static_cast<std::uint16_t>(n & 0xFFFF));
    if (comma == std::string_view::npos) break;
    values.remove_prefix(comma + 1);
  }
  *preset = std::move(p);
  return S_OK;
}

// Appends to `presets` as it reads, so after an error the presets of the earlier lines are still
// in the list. ParseCommandLine passes the list of its local result, which is dropped on failure.
HResult LoadPresetFile(const std::string& path, std::vector<MemoryPreset>* presets,
                       std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, path + ": cannot open");
  std::string line;
  // The count advances on skipped lines too, so an error names the line as an editor shows it.
  for (int number = 1; std::getline(in, line); ++number) {
    const auto first = line.find_first_not_of(" \t\r");
    // Only a # that opens the line starts a comment. In "%R1=5 # x" it becomes part of the value
    // and the line is refused. Trimming \r as well lets files with CRLF line ends load.
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    MemoryPreset p;
    std::string why;
    if (Failed(
            ParseMemoryPreset(std::string_view(line).substr(first, last - first + 1), &p, &why))) {
      return Fail(error, path + ":" + std::to_string(number) + ": " + why);
    }
    presets->push_back(std::move(p));
  }
  return S_OK;
}

// Writes value by value, each in its own simulator call, so a master may read a half-applied
// preset. Nothing is undone on failure: with 100 registers, "%R99=1,2,3" sets 99 and 100, then
// fails at 101.
HResult ApplyPreset(PlcSimulator& sim, const MemoryPreset& preset, std::string* error) {
  const bool bits = IsBitMemory(preset.memory_type);
  for (std::size_t i = 0; i < preset.values.size(); ++i) {
    const auto address = static_cast<std::uint32_t>(preset.address + i);
    const HResult hr =
        bits ? sim.SetBit(preset.plc, preset.memory_type, address, preset.values[i] != 0)
             : sim.SetWord(preset.plc, preset.memory_type, address, preset.values[i]);
    if (Failed(hr)) {
      *error = std::string(MemoryTypeName(preset.memory_type)) + std::to_string(address) +
               (preset.plc.empty() ? "" : " of " + preset.plc) +
               ": no such PLC or address outside its memory";
      return hr;
    }
  }
  return S_OK;
}

// Takes the text apart from the right: "X1@plc-error=5,1:3" loses its PLC, then ":3" as the reply
// number, then "5,1" as the argument, which leaves "plc-error" as the kind.
HResult ParseFaultRequest(std::string_view text, FaultRequest* request, std::string* error) {
  FaultRequest s;
  text = SplitPlc(text, &s.plc);
  s.fault.nth = 0;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::int64_t n = 0;
    // N starts at 1 because an `nth` of 0 stands for every reply.
    if (!ParseInt(text.substr(colon + 1), 1, 1000000000, &n)) {
      return Fail(error, "bad reply number in fault " + std::string(text));
    }
    s.fault.nth = static_cast<std::uint32_t>(n);
    text = text.substr(0, colon);
  }
  std::string_view arg;
  if (const auto eq = text.find('='); eq != std::string_view::npos) {
    arg = text.substr(eq + 1);
    text = text.substr(0, eq);
  }
  const auto kind = ParseFaultKind(text);
  if (!kind) {
    return Fail(error, "unknown fault " + std::string(text) +
                           " (noise, bcc, nak, plc-error, silence, drop)");
  }
  s.fault.kind = *kind;
  // With no argument, the values Fault starts with stay in place. An argument on a kind that takes
  // none, such as "bcc=3", ends in the error branch.
  if (!arg.empty()) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    // The npos test below is needed: for "plc-error=5", comma + 1 would wrap to 0 and the 5 would
    // be read as both major and minor. The pair 0,0 is refused.
    const auto comma = arg.find(',');
    if (*kind == FaultKind::kNoise && ParseInt(arg, 1, 4096, &a)) {
      s.fault.noise_bytes = static_cast<std::uint16_t>(a);
    } else if (*kind == FaultKind::kPlcError && comma != std::string_view::npos &&
               ParseInt(arg.substr(0, comma), 0, 255, &a) &&
               ParseInt(arg.substr(comma + 1), 0, 255, &b) && (a != 0 || b != 0)) {
      s.fault.major = static_cast<std::uint8_t>(a);
      s.fault.minor = static_cast<std::uint8_t>(b);
    } else {
      return Fail(error, "bad argument " + std::string(arg) + " for fault " + std::string(text));
    }
  }
  *request = std::move(s);
  return S_OK;
}

// The limits and defaults in this text are typed by hand, so a change to them in ParseCommandLine
// or SimulatorOptions, such as the 500 ms frame gap, must be repeated here.
const char* Usage() {
  return "usage: plcsim [options]\n"
         "Series 90 PLCs answering SNP or SNP-X on a pseudo-terminal; prints the slave path.\n"
         "  --plc ID[:snp|snpx]   a PLC on the line (repeat for multi-drop); default one PLC\n"
         "                        with an empty SNP ID\n"
         "  --mode snp|snpx       dialect of PLCs that do not name one (default snp)\n"
         "  --size REF=N          size of a memory type for every PLC, e.g. %R=2048\n"
         "                        (bits or registers, at most 65536 = the default)\n"
         "  --set [ID@]REF=V[,V]  preset memory: %R1=5, %R10=1,2,3, %M3=1\n"
         "  --preload FILE        presets, one per line as for --set; # comments\n"
         "  --link PATH           symlink to the slave device (replaces only a symlink)\n"
         "  --pace                send replies no faster than the line would carry them\n"
         "  --baud N              baud rate for --pace (default: what the master set)\n"
         "  --bits N              bits per byte for --pace (default: from the line, 10 or 11)\n"
         "  --turnaround MS       pause before each reply\n"
         "  --frame-gap MS        drop a frame the master leaves unfinished this long (500)\n"
         "  --fault [ID@]KIND[=ARG][:N]\n"
         "                        KIND: noise[=COUNT] bcc nak plc-error[=MAJOR,MINOR] silence\n"
         "                        drop; to the Nth read/write reply, or every one without :N\n"
         "  --fault-attach        faults also hit the attachment replies\n"
         "  --log FILE            log every frame and protocol problem\n"
         "  -v                    log to stderr\n"
         "  --control             commands on stdin: set REF=V, get REF, fault [ID@]KIND[:N], "
         "clear,\n"
         "                        counters, quit\n";
}

// Works in two passes: the loop collects PLCs, sizes and the mode, and the PLC configurations are
// built after it. That is why --mode, --size and --fault-attach also act on options given before
// them.
HResult ParseCommandLine(std::span<const std::string> args, CommandLine* out, std::string* error) {
  CommandLine cl;
  std::optional<SnpDialect> mode;
  std::vector<std::pair<std::string, std::optional<SnpDialect>>> plcs;
  std::vector<std::pair<int, std::uint32_t>> sizes;
  bool fault_attach = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // Advances `i`, so the loop does not take the value for an option. The view points into
    // `args`; whatever is kept must be copied.
    auto value = [&](std::string_view* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    auto number = [&](std::uint32_t* n, std::int64_t lo, std::int64_t hi) {
      std::string_view v;
      std::int64_t x = 0;
      if (!value(&v) || !ParseInt(v, lo, hi, &x)) return false;
      *n = static_cast<std::uint32_t>(x);
      return true;
    };
    std::string_view v;
    std::string why;
    if (opt == "-h" || opt == "--help") {
      // Parsing goes on after this, so a bad option later in the line still makes the call fail.
      cl.help = true;
    } else if (opt == "-v") {
      cl.verbose = true;
    } else if (opt == "--pace") {
      cl.options.pace = true;
    } else if (opt == "--control") {
      cl.control = true;
    } else if (opt == "--fault-attach") {
      fault_attach = true;
    } else if (opt == "--plc" && value(&v)) {
      std::optional<SnpDialect> d;
      // The last colon separates the dialect, so an ID that contains one must name its dialect:
      // "A:B:snp" is PLC "A:B", while "A:B" is refused.
      if (const auto colon = v.rfind(':'); colon != std::string_view::npos) {
        const std::string_view m = v.substr(colon + 1);
        if (m != "snp" && m != "snpx")
          return Fail(error, "--plc " + std::string(v) + ": snp or snpx");
        d = m == "snp" ? SnpDialect::kSnp : SnpDialect::kSnpX;
        v = v.substr(0, colon);
      }
      // Measured after the dialect is cut off, so "PLC1:snpx" counts as 4. Duplicate IDs pass here
      // and are refused by Start.
      if (v.size() > 8) return Fail(error, "--plc " + std::string(v) + ": at most 8 characters");
      plcs.emplace_back(std::string(v), d);
    } else if (opt == "--mode" && value(&v)) {
      if (v != "snp" && v != "snpx") return Fail(error, "--mode takes snp or snpx");
      mode = v == "snp" ? SnpDialect::kSnp : SnpDialect::kSnpX;
    } else if (opt == "--size" && value(&v)) {
      const auto eq = v.find('=');
      int type = 0;
      std::uint16_t ignored = 0;
      std::int64_t n = 0;
      // The reference of a memory type without its address: "%R" parses as "%R1".
      if (eq == std::string_view::npos ||
          Failed(ParseAddress(std::string(v.substr(0, eq)) + "1", &type, &ignored)) ||
          !ParseInt(v.substr(eq + 1), 1, kMaxMemorySize, &n)) {
        return Fail(error, "--size " + std::string(v) + ": expected e.g. %R=2048 (1..65536)");
      }
      sizes.emplace_back(type, static_cast<std::uint32_t>(n));
    } else if (opt == "--set" && value(&v)) {
      MemoryPreset p;
      if (Failed(ParseMemoryPreset(v, &p, &why))) return Fail(error, "--set: " + why);
      cl.presets.push_back(std::move(p));
    } else if (opt == "--preload" && value(&v)) {
      if (Failed(LoadPresetFile(std::string(v), &cl.presets, &why))) {
        return Fail(error, "--preload " + why);
      }
    } else if (opt == "--fault" && value(&v)) {
      FaultRequest f;
      if (Failed(ParseFaultRequest(v, &f, &why))) return Fail(error, "--fault: " + why);
      cl.faults.push_back(std::move(f));
    } else if (opt == "--link" && value(&v)) {
      cl.options.link_path = std::string(v);
    } else if (opt == "--log" && value(&v)) {
      cl.log_path = std::string(v);
    } else if (opt == "--baud") {
      // The lower limits of --baud and --bits keep out 0, which in SimulatorOptions means
      // following the line. The baud rate also sets the pty's starting speed, with or without
      // --pace.
      if (!number(&cl.options.baud, 50, 4000000)) return Fail(error, "--baud takes a baud rate");
    } else if (opt == "--bits") {
      if (!number(&cl.options.bits_per_byte, 7, 13)) return Fail(error, "--bits takes 7..13");
    } else if (opt == "--turnaround") {
      if (!number(&cl.options.turnaround_ms, 0, 600000)) {
        return Fail(error, "--turnaround takes milliseconds");
      }
    } else if (opt == "--frame-gap") {
      if (!number(&cl.options.frame_gap_ms, 1, 600000)) {
        return Fail(error, "--frame-gap takes milliseconds");
      }
    } else {
      // An option such as --plc without its value ends here too: value() fails and the chain runs
      // on. The options read through number() report that themselves.
      return Fail(error, "unknown option or missing value: " + opt);
    }
  }
  if (plcs.empty()) plcs.emplace_back("", std::nullopt);
  for (const auto& [id, dialect] : plcs) {
    // A PLC's own dialect wins, then --mode, then SNP. "--plc A --plc B:snp --mode snpx" makes A
    // SNP-X and B SNP.
    PlcConfig c{id, dialect.value_or(mode.value_or(SnpDialect::kSnp)), DefaultMemorySizes()};
    // When a memory type is given twice, the later --size wins.
    for (const auto& [type, size] : sizes) c.sizes[type] = size;
    cl.options.plcs.push_back(std::move(c));
  }
  // Done after the loop so that it covers every --fault, wherever --fault-attach stood. Faults
  // injected by the control command do not pass through here.
  for (FaultRequest& f : cl.faults) f.fault.attach_replies = fault_attach;
  *out = std::move(cl);
  return S_OK;
}

// `line` must come without its newline, or "quit" would not match. `quit` is only ever set to
// true, so the caller initializes it.
std::string RunControlCommand(PlcSimulator& sim, std::string_view line, bool* quit) {
  const auto space = line.find(' ');
  const std::string_view cmd = line.substr(0, space);
  const std::string_view arg = space == std::string_view::npos ? "" : line.substr(space + 1);
  std::string why;
  if (cmd == "quit") {
    *quit = true;
    return "ok";
  }
  if (cmd == "set") {
    MemoryPreset p;
    // The preset is applied only if it parsed; either step leaves its reason in `why`. After an
    // error in applying, the values before the failing address stay set.
    if (Failed(ParseMemoryPreset(arg, &p, &why)) || Failed(ApplyPreset(sim, p, &why))) {
      return "error: " + why;
    }
    return "ok";
  }
  if (cmd == "get") {
    std::string plc;
    const std::string_view ref = SplitPlc(arg, &plc);
    int type = 0;
    std::uint16_t address = 0;
    if (Failed(ParseAddress(ref, &type, &address))) return "error: bad reference";
    if (IsBitMemory(type)) {
      bool b = false;
      if (Failed(sim.GetBit(plc, type, address, &b))) return "error: no such PLC or address";
      return b ? "1" : "0";
    }
    std::uint16_t w = 0;
    if (Failed(sim.GetWord(plc, type, address, &w))) return "error: no such PLC or address";
    // Registers print unsigned: after "set %R1=-1", get answers 65535.
    return std::to_string(w);
  }
  if (cmd == "fault") {
    FaultRequest f;
    if (Failed(ParseFaultRequest(arg, &f, &why))) return "error: " + why;
    if (Failed(sim.InjectFault(f.plc, f.fault))) return "error: no PLC " + f.plc;
    return "ok";
  }
  if (cmd == "clear") {
    sim.ClearFaults();
    return "ok";
  }
  if (cmd == "counters") {
    const SimCounters c = sim.Counters();
    // snprintf cuts the answer at 319 characters. Labels and spaces take 152, which leaves 167 for
    // the twelve numbers; enlarge the buffer when adding a counter.
    char buf[320];
    std::snprintf(
        buf, sizeof buf,
        "frames_received=%llu bytes_received=%llu frames_sent=%llu bytes_sent=%llu "
        "bytes_written=%llu reads=%llu writes=%llu refusals=%llu problems=%llu "
        "faults_applied=%llu master_opens=%llu master_closes=%llu",
        static_cast<unsigned long long>(c.frames_received),
        static_cast<unsigned long long>(c.bytes_received),
        static_cast<unsigned long long>(c.frames_sent),
        static_cast<unsigned long long>(c.bytes_sent),
        static_cast<unsigned long long>(c.bytes_written), static_cast<unsigned long long>(c.reads),
        static_cast<unsigned long long>(c.writes), static_cast<unsigned long long>(c.refusals),
        static_cast<unsigned long long>(c.problems),
        static_cast<unsigned long long>(c.faults_applied),
        static_cast<unsigned long long>(c.master_opens),
        static_cast<unsigned long long>(c.master_closes));
    return buf;
  }
  return "error: unknown command " + std::string(cmd) + " (set, get, fault, clear, counters, quit)";
}

}  // namespace t35::plcsim
