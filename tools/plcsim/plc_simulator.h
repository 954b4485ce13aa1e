// PlcSimulator: Series 90 PLCs answering SNP or SNP-X on a pseudo-terminal, run by one thread
// of its own. A driver opens slave_path() like a serial device. Start and Stop belong to the
// owner; every other method is thread-safe and may be called while the simulator runs. Stop()
// never hangs.
//
// Typical test use:
//   PlcSimulator sim({.plcs = {{"PLC1", SnpDialect::kSnp}}});
//   ASSERT_EQ(sim.Start(), S_OK);
//   sim.SetWord("PLC1", kMemR, 1, 42);          // %R1 = 42
//   ... open sim.slave_path() with a SerialPort and talk to it ...
//   EXPECT_EQ(sim.Counters().problems, 0u);     // the master kept to the protocol
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hresult.h"
#include "tools/plcsim/plc_line.h"

namespace t35::plcsim {

struct SimulatorOptions {
  std::vector<PlcConfig> plcs;  // at least one; SNP IDs distinct in their first 8 characters
  std::string link_path;        // if set, a symlink to the slave is made here (see Start)
  // Pacing: reply bytes leave no faster than a real line would carry them. The baud rate is
  // `baud`, or when 0 the one the master set on the line; bits per byte are `bits_per_byte`,
  // or when 0 the line's: start + data bits + parity + stop bits (10 for 8N1, 11 for 8E1).
  bool pace = false;
  std::uint32_t baud = 0;
  std::uint32_t bits_per_byte = 0;
  std::uint32_t turnaround_ms = 0;  // pause between a complete request and its reply
  // A frame the master leaves unfinished for this long is dropped (reported as a problem).
  std::uint32_t frame_gap_ms = 500;
  // Log of every frame and problem: kept in memory for FrameLog() and/or written as text
  // lines to `log_file` (not owned; the caller keeps it open until Stop returns).
  bool keep_log = false;
  std::FILE* log_file = nullptr;
};

// The line's counters plus what happened on the pseudo-terminal.
struct SimCounters : LineCounters {
  std::uint64_t bytes_written = 0;  // reply bytes that reached the pseudo-terminal
  std::uint64_t master_opens = 0;   // times a master opened the slave side
  std::uint64_t master_closes = 0;  // times the last master closed it
  bool awaiting_ack = false;        // an SNP reply still waits for the master's 06 00
};

class PlcSimulator {
 public:
  explicit PlcSimulator(SimulatorOptions options);
  ~PlcSimulator();  // Stop()
  PlcSimulator(const PlcSimulator&) = delete;
  PlcSimulator& operator=(const PlcSimulator&) = delete;

  // Opens the pseudo-terminal (raw 8N1 at `baud`, 9600 when 0, until the master changes it),
  // makes the symlink and starts the thread. The symlink replaces an existing symlink but never
  // another file.
  // E_INVALIDARG for bad options, E_FAIL when the OS refuses; `error` says which and why.
  HResult Start(std::string* error = nullptr);
  // Stops the thread, closes the pseudo-terminal and removes the symlink if it is still ours.
  void Stop();
  bool running() const { return thread_.joinable(); }
  // Path of the slave side ("/dev/pts/N"); empty before Start.
  const std::string& slave_path() const { return slave_path_; }

  // Memory of the PLC with SNP ID `plc` ("" names the first PLC). Addresses are 1-based
  // reference addresses (%R1 is address 1). E_INVALIDARG for an unknown PLC, a memory type
  // outside 0..11, an address outside the memory, or a bit access on word memory (and the
  // reverse).
  HResult SetWord(std::string_view plc, int memory_type, std::uint32_t address,
                  std::uint16_t value);
  HResult GetWord(std::string_view plc, int memory_type, std::uint32_t address,
                  std::uint16_t* value) const;
  HResult SetBit(std::string_view plc, int memory_type, std::uint32_t address, bool value);
  HResult GetBit(std::string_view plc, int memory_type, std::uint32_t address, bool* value) const;

  // Adds a fault to the plan of the PLC `plc`, or of every PLC on the line when `plc` is "".
  HResult InjectFault(std::string_view plc, const Fault& fault);
  void ClearFaults();

  SimCounters Counters() const;
  // The events logged so far (keep_log), oldest first, and clearing them.
  std::vector<LineEvent> FrameLog() const;
  void ClearFrameLog();
  // Waits until `done(counters)` holds or `limit` passes; true when it held. For tests that
  // must see the simulator catch up (the master's last ACK, a reconnect) without sleeping.
  bool WaitFor(const std::function<bool(const SimCounters&)>& done,
               std::chrono::milliseconds limit) const;

  // One log line: seconds since start, direction, PLC, text and the bytes in hex.
  static std::string FormatEvent(const LineEvent& event, double seconds);

 private:
  struct Outgoing {
    Bytes bytes;
    std::chrono::steady_clock::time_point due;
  };
  void Run();
  // Under mu_: applies the line's events (log, output queue).
  void TakeEvents(std::vector<LineEvent>& events, std::chrono::steady_clock::time_point now,
                  std::vector<Outgoing>* out);
  std::chrono::nanoseconds ByteTime() const;
  SimCounters CountersLocked() const;  // under mu_
  std::optional<std::size_t> FindLocked(std::string_view plc, int memory_type,
                                        std::uint32_t address, bool bits) const;

  const SimulatorOptions options_;
  int pty_fd_ = -1;    // master side; used by the thread only once it runs
  int stop_fd_ = -1;   // eventfd that wakes the thread to stop
  int hold_fd_ = -1;   // our own open of the slave (see Start)
  int watch_fd_ = -1;  // inotify watch of the slave's opens and closes
  std::string slave_path_;
  bool made_link_ = false;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // notified whenever counters change
  PlcLine line_;                             // guarded by mu_
  SimCounters pty_counters_;                 // guarded by mu_ (the pty fields only)
  std::vector<LineEvent> log_;               // guarded by mu_
};

}  // namespace t35::plcsim
