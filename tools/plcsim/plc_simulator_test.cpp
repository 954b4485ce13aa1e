/*
 * Drives PlcSimulator from the master's side: the tests start one, open the slave path as a driver
 * would, write SNP-X frames and check reply bytes, counters and log. The simulator works on its
 * own thread, so a test that depends on its progress first waits for a counter with WaitFor and
 * only then asserts. RawMaster is the client; XRead and XOptions supply the request and a one-PLC
 * line.
 */
#include "tools/plcsim/plc_simulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace t35::plcsim {
namespace {

using std::chrono::milliseconds;

// The slave side opened raw, as a driver would; reads wait at most `limit` for each byte.
class RawMaster {
 public:
  // Raw mode turns off echo, line editing and CR/LF translation, which would alter binary frames.
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  explicit RawMaster(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~RawMaster() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  int Ioctl(unsigned long request, int* arg = nullptr) { return ioctl(fd_, request, arg); }
  // ASSERT_EQ returns from this function only: after a short write the test counts as failed, but
  // the caller carries on.
  void Write(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
  // Returns fewer than `count` bytes when a wait times out or the line closes, so callers check
  // the size. It never asks for more than is still missing, which leaves the bytes of a later
  // reply on the line.
  Bytes Read(std::size_t count, milliseconds limit = milliseconds(2000)) {
    Bytes out;
    while (out.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(limit.count())) != 1) break;
      std::uint8_t b[256];
      const ssize_t n = read(fd_, b, std::min(sizeof b, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), b, b + n);
    }
    return out;
  }

 private:
  int fd_;
};

// `offset` counts from 0 while SetWord addresses count from 1, so offset 1 with selector 0x08
// reads %R2. `length` counts registers.
Bytes XRead(const std::string& id, std::uint8_t selector, std::uint16_t offset,
            std::uint16_t length) {
  Bytes f = BuildXRequest(MakeSnpId(id), kXCodeRead, selector, offset, length);
  SealFrame(f);
  return f;
}

SimulatorOptions XOptions() {
  SimulatorOptions o;
  o.plcs = {{"X1", SnpDialect::kSnpX}};
  o.keep_log = true;
  return o;
}

TEST(PlcSimulatorTest, ServesReadsOnThePtyAndLogsTheFrames) {
  PlcSimulator sim(XOptions());
  std::string error;
  ASSERT_EQ(sim.Start(&error), S_OK) << error;
  ASSERT_EQ(sim.SetWord("X1", kMemR, 2, 0xBEEF), S_OK);
  RawMaster m(sim.slave_path());
  ASSERT_TRUE(m.ok());
  m.Write(BuildXAttach());
  m.Write(XRead("X1", 0x08, 1, 1));
  // The attach gets no reply, so these 17 bytes answer the read: 15 bytes around one 2-byte
  // register, low byte first.
  const Bytes reply = m.Read(17);
  ASSERT_EQ(reply.size(), 17u);
  EXPECT_EQ(reply[kXRespData], 0xEF);
  EXPECT_EQ(reply[kXRespData + 1], 0xBE);
  EXPECT_TRUE(CheckBcc(reply));
  // The reply can reach the master before the simulator's thread has counted it, so the counters
  // are read only after this wait.
  ASSERT_TRUE(
      sim.WaitFor([](const SimCounters& c) { return c.bytes_written == 17; }, milliseconds(2000)));
  const SimCounters c = sim.Counters();
  EXPECT_EQ(c.frames_received, 2u);
  EXPECT_EQ(c.bytes_received, 48u);
  EXPECT_EQ(c.reads, 1u);
  EXPECT_EQ(c.problems, 0u);
  const auto log = sim.FrameLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].bytes, BuildXAttach());
  EXPECT_EQ(log[2].kind, LineEvent::Kind::kSent);
  EXPECT_EQ(log[2].bytes, reply);
  EXPECT_NE(PlcSimulator::FormatEvent(log[2], 1.5).find("tx      [X1] read selector 0x08"),
            std::string::npos);
}

TEST(PlcSimulatorTest, SurvivesTheMasterLeavingMidFrameAndComingBack) {
  PlcSimulator sim(XOptions());
  ASSERT_EQ(sim.Start(), S_OK);
  {
    RawMaster m(sim.slave_path());
    // A driver opens its line exclusively; the next driver must still get in.
    ASSERT_EQ(m.Ioctl(TIOCEXCL), 0);
    m.Write(BuildXAttach());
    Bytes half = XRead("X1", 0x08, 0, 1);
    half.resize(10);
    m.Write(half);
    // The attach's 24 bytes and the 10 of the half frame make 34. Without this wait the close
    // could overtake the simulator's reading of them.
    ASSERT_TRUE(sim.WaitFor([](const SimCounters& c) { return c.bytes_received == 34; },
                            milliseconds(2000)));
  }
  ASSERT_TRUE(
      sim.WaitFor([](const SimCounters& c) { return c.master_closes == 1; }, milliseconds(2000)));
  RawMaster again(sim.slave_path());
  ASSERT_TRUE(again.ok());
  // Starts at 1 so that only a 0 written by the ioctl passes. A privileged process can open an
  // exclusive terminal anyway, so the successful open alone would prove little.
  int exclusive = 1;
  ASSERT_EQ(again.Ioctl(TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  // The line was reset: the X-Attach is needed again, and the half frame is gone.
  again.Write(XRead("X1", 0x08, 0, 1));
  again.Write(BuildXAttach());
  again.Write(XRead("X1", 0x08, 0, 1));
  EXPECT_EQ(again.Read(17).size(), 17u);
  const SimCounters c = sim.Counters();
  // The simulator's own open of the slave is not counted here, nor is the half frame cut off by
  // the close counted as a problem below.
  EXPECT_EQ(c.master_opens, 2u);
  EXPECT_EQ(c.problems, 1u);  // the request before the X-Attach
}

// A driver that goes away in the middle of a frame leaves bytes the simulator may not have read
// yet when it sees the close. They must not join the next driver's first frame, however the
// two race, so every next driver is answered at once.
TEST(PlcSimulatorTest, BytesOfADriverThatLeftMidFrameNeverReachTheNext) {
  PlcSimulator sim(XOptions());
  ASSERT_EQ(sim.Start(), S_OK);
  Bytes half = XRead("X1", 0x08, 0, 1);
  half.resize(10);
  // Nothing waits for the 10 bytes to be received, so the close and the simulator's read really
  // race. Closes number 1 and 2 in the first round, 3 and 4 in the second, hence 2 * round - 1
  // once the first driver has left.
  for (std::uint64_t round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    {
      RawMaster gone(sim.slave_path());
      ASSERT_TRUE(gone.ok());
      gone.Write(half);
    }
    // Each round closes the line twice: the driver that left, then the one that was answered.
    ASSERT_TRUE(sim.WaitFor([&](const SimCounters& c) { return c.master_closes == 2 * round - 1; },
                            milliseconds(2000)));
    RawMaster next(sim.slave_path());
    next.Write(BuildXAttach());
    next.Write(XRead("X1", 0x08, 0, 1));
    ASSERT_EQ(next.Read(17).size(), 17u);
  }
}

TEST(PlcSimulatorTest, PacedAndDelayedRepliesArriveWhole) {
  SimulatorOptions o = XOptions();
  o.pace = true;
  o.baud = 115200;
  o.turnaround_ms = 5;
  PlcSimulator sim(o);
  ASSERT_EQ(sim.Start(), S_OK);
  RawMaster m(sim.slave_path());
  m.Write(BuildXAttach());
  m.Write(XRead("X1", 0x08, 0, 100));
  // 100 registers give 200 data bytes plus the same 15 around them. At 10 bits per byte and 115200
  // baud they take about 19 ms; only completeness is checked, not timing.
  const Bytes reply = m.Read(215);
  ASSERT_EQ(reply.size(), 215u);
  EXPECT_TRUE(CheckBcc(reply));
}

// The pty starts at the baud rate asked for, any rate the serial line knows, so that a driver
// that reads the line's settings before setting its own sees it.
TEST(PlcSimulatorTest, PtyStartsAtTheAskedBaudRate) {
  const std::pair<std::uint32_t, speed_t> cases[] = {
      {0, B9600}, {600, B600}, {19200, B19200}, {230400, B230400}};
  for (const auto& [baud, speed] : cases) {
    SCOPED_TRACE(baud);
    SimulatorOptions o = XOptions();
    o.baud = baud;
    PlcSimulator sim(o);
    ASSERT_EQ(sim.Start(), S_OK);
    // Opened directly because RawMaster would write its own settings to the line first.
    const int fd = open(sim.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    EXPECT_EQ(tcgetattr(fd, &tio), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&tio), speed);
  }
}

TEST(PlcSimulatorTest, StopIsPromptWhileAReplyWaitsAndTheLinkIsManaged) {
  const std::string link =
      (std::filesystem::temp_directory_path() / ("plcsim_link_" + std::to_string(getpid())))
          .string();
  SimulatorOptions o = XOptions();
  o.link_path = link;
  o.turnaround_ms = 60000;  // the reply would wait a minute
  PlcSimulator sim(o);
  ASSERT_EQ(sim.Start(), S_OK);
  EXPECT_EQ(std::filesystem::read_symlink(link), sim.slave_path());
  RawMaster m(link);
  m.Write(BuildXAttach());
  m.Write(XRead("X1", 0x08, 0, 1));
  // frames_sent rises while the reply's bytes are still held back, so Stop is called during the
  // minute's pause. A Stop that waited for the reply would hold up the test as long.
  ASSERT_TRUE(
      sim.WaitFor([](const SimCounters& c) { return c.frames_sent == 1; }, milliseconds(2000)));
  sim.Stop();
  EXPECT_FALSE(sim.running());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(PlcSimulatorTest, RefusesBadOptionsAndNeverReplacesAFile) {
  SimulatorOptions dup;
  // The IDs differ only in the ninth character; their first eight are both SAMEPLC0.
  dup.plcs = {{"SAMEPLC01", SnpDialect::kSnp}, {"SAMEPLC02", SnpDialect::kSnp}};
  std::string error;
  EXPECT_EQ(PlcSimulator(dup).Start(&error), E_INVALIDARG);
  EXPECT_NE(error.find("first 8 characters"), std::string::npos);

  const std::string file =
      (std::filesystem::temp_directory_path() / ("plcsim_file_" + std::to_string(getpid())))
          .string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  SimulatorOptions o = XOptions();
  o.link_path = file;
  EXPECT_EQ(PlcSimulator(o).Start(&error), E_FAIL);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  std::filesystem::remove(file);
}

TEST(PlcSimulatorTest, MemoryAccessChecksPlcTypeAndAddress) {
  SimulatorOptions o = XOptions();
  // With 100 registers, address 100 is the last valid one, 101 lies past the end and 0 below the
  // 1-based start. The simulator is never started: its memory is usable without the thread.
  o.plcs[0].sizes[kMemR] = 100;
  PlcSimulator sim(o);
  std::uint16_t w = 0;
  bool b = false;
  EXPECT_EQ(sim.SetWord("X1", kMemR, 100, 1), S_OK);
  EXPECT_EQ(sim.SetWord("X1", kMemR, 101, 1), E_INVALIDARG);
  EXPECT_EQ(sim.SetWord("X1", kMemR, 0, 1), E_INVALIDARG);
  EXPECT_EQ(sim.SetWord("NOPE", kMemR, 1, 1), E_INVALIDARG);
  EXPECT_EQ(sim.SetWord("X1", kMemI, 1, 1), E_INVALIDARG);
  EXPECT_EQ(sim.SetBit("X1", kMemR, 1, true), E_INVALIDARG);
  EXPECT_EQ(sim.SetBit("X1", kMemG, 65536, true), S_OK);
  EXPECT_EQ(sim.GetBit("X1", kMemG, 65536, &b), S_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(sim.GetWord("", kMemR, 100, &w), S_OK);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(sim.InjectFault("NOPE", Fault{}), E_INVALIDARG);
}

}  // namespace
}  // namespace t35::plcsim
