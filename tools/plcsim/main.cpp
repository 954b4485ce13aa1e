// plcsim: a thin program around PlcSimulator. Prints the slave path, then runs until SIGINT,
// SIGTERM or SIGHUP (or "quit" / end of input with --control).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/plcsim/sim_command_line.h"

using namespace t35;
using namespace t35::plcsim;

// Exit status: 2 for a bad command line, 1 when the log, the signal descriptor, the start, a
// preset or a fault request fails, 0 otherwise.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (Failed(ParseCommandLine(args, &cl, &error))) {
    std::fprintf(stderr, "plcsim: %s\n%s", error.c_str(), Usage());
    return 2;
  }
  if (cl.help) {
    std::fputs(Usage(), stdout);
    return 0;
  }
  std::FILE* log = nullptr;
  if (!cl.log_path.empty()) {
    // Append mode keeps what earlier runs wrote to the same log.
    log = std::fopen(cl.log_path.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "plcsim: %s: %s\n", cl.log_path.c_str(), std::strerror(errno));
      return 1;
    }
  } else if (cl.verbose) {
    log = stderr;
  }
  cl.options.log_file = log;

  // Signals arrive on a descriptor; blocked before the simulator thread starts so it inherits
  // the mask and never takes them itself.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  int rc = 0;
  {
    // The simulator lives in its own block because it is given the log's FILE pointer: it is
    // stopped and destroyed before the log is closed below.
    PlcSimulator sim(cl.options);
    if (signal_fd < 0 || Failed(sim.Start(&error))) {
      std::fprintf(stderr, "plcsim: %s\n", signal_fd < 0 ? "signalfd failed" : error.c_str());
      rc = 1;
    }
    // Presets and faults go in before the slave path is printed, so whoever waits for that line
    // finds them in place. After the first failure rc skips the rest.
    for (const MemoryPreset& p : cl.presets) {
      if (rc == 0 && Failed(ApplyPreset(sim, p, &error))) {
        std::fprintf(stderr, "plcsim: %s\n", error.c_str());
        rc = 1;
      }
    }
    for (const FaultRequest& f : cl.faults) {
      if (rc == 0 && Failed(sim.InjectFault(f.plc, f.fault))) {
        std::fprintf(stderr, "plcsim: --fault names PLC %s, which is not on the line\n",
                     f.plc.c_str());
        rc = 1;
      }
    }
    if (rc == 0) {
      std::printf("%s\n", sim.slave_path().c_str());
      // Into a pipe stdout is fully buffered, and without the flush a waiting parent process would
      // not see the path.
      std::fflush(stdout);
    }
    std::string line;
    bool quit = rc != 0;
    while (!quit) {
      // poll ignores a negative descriptor and leaves its revents at 0, so without --control only
      // signals end the loop. The array is rebuilt on each pass, which lets an interrupted poll
      // fall through both tests and try again.
      std::array<pollfd, 2> fds = {pollfd{signal_fd, POLLIN, 0},
                                   pollfd{cl.control ? STDIN_FILENO : -1, POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) break;
      // A closed pipe may report POLLHUP without POLLIN; getline then fails and ends the loop.
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        if (!std::getline(std::cin, line)) break;
        std::printf("%s\n", RunControlCommand(sim, line, &quit).c_str());
        std::fflush(stdout);
      }
    }
    sim.Stop();
  }
  if (signal_fd >= 0) close(signal_fd);
  if (log && log != stderr) std::fclose(log);
  return rc;
}
