// tolvane35ctl: administration and diagnostics of the server, usable without the server running.
#include <cstdio>
#include <cstring>

#include "server/app/trace_directory_setting.h"
#include "tools/tolvane35ctl/ctl_commands.h"

namespace {

// One subcommand; the result of run becomes the exit code of the process.
struct Command {
  const char* name;
  const char* usage;
  int (*run)(const t35::ctl::Args&);
};

// Dispatch and help both read this table, so a new row is enough to make a command callable and
// listed. The usage text leaves out the program name, which Usage prints in its heading.
constexpr Command kCommands[] = {
    {"settings", "settings [--json] | settings set NAME VALUE | settings unset NAME",
     t35::ctl::RunSettings},
    {"rows", "rows FILE TABLE [--json]", t35::ctl::RunRows},
    {"snp",
     "snp read|write --port PATH --baud N [--parity none|odd|even] [--stop 1|2] [--snpx] --id "
     "SNPID "
     "ADDRESS [COUNT|VALUES...] [--type INT|DINT|UINT|UDINT|REAL|BOOL|STRING] [--json]",
     t35::ctl::RunSnp},
    {"check", "check [--config FILE] [--json]", t35::ctl::RunCheck},
    {"read", "read [--config FILE] [--json] ITEMID...", t35::ctl::RunRead},
    {"write", "write [--config FILE] [--json] ITEMID=VALUE...", t35::ctl::RunWrite},
    {"events",
     "events [--config FILE] [--seconds N] [--json] | events --endpoint opc.tcp://HOST:PORT "
     "[--seconds N] [--json]",
     t35::ctl::RunEvents},
};

// The stream decides the exit code: help that was asked for goes to stdout and returns 0, a usage
// error goes to stderr and returns 2.
int Usage(FILE* out) {
  std::fprintf(out, "usage: tolvane35ctl COMMAND [ARGS]\ncommands:\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  t35::UseTraceDirectorySetting();
  if (argc < 2) return Usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) return Usage(stdout);
  for (const auto& c : kCommands) {
    // Skips the program and command names, so `rows f t` passes {f, t}. With nothing after the
    // command the range is empty, since argc is at least 2 here.
    if (!std::strcmp(argv[1], c.name)) return c.run(t35::ctl::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "tolvane35ctl: unknown command '%s'\n", argv[1]);
  return Usage(stderr);
}
