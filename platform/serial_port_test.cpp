/*
 * Tests the serial port layer against a fake line, which counts writes and injects failures, and
 * against the termios line on a pseudo-terminal. The fake tests read back what SerialPort or
 * OpenPort handed to the line, through a raw pointer kept after ownership has moved into the port.
 * The pseudo-terminal tests hold the master end open throughout and check transfer, exclusive
 * opening and refusals at the slave's path. OpenPort answers with HResult values, the lines and
 * GetLastError with errno values.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/fake_serial_line.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace t35 {
namespace {

// With T as the time of one frame, the expected values follow two rules: mode 0 gives 1 s plus T,
// mode 1 the larger of 256 T and the minimum. For 19200 baud, 8 data bits and even parity, T is (1
// + 8 + 1 + 0) / 19200 s, so 256 T is 133.3 ms and 133 is expected. Fractions are cut, not
// rounded: 1036.67 gives 1036.
TEST(InterCharacterTimeout, WorkedExamplesAndRefusals) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t byte_size, parity, stop;
    int mode;
    double min_frame;
    HResult hr;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {9600, 8, kParityNone, 0, 0, 0.0, S_OK, 1000},    // 1000 * 1.0009375
      {19200, 8, kParityEven, 0, 1, 0.005, S_OK, 133},  // 256 T exceeds the minimum
      {19200, 8, kParityEven, 0, 1, 0.5, S_OK, 500},    // the minimum exceeds 256 T
      {300, 7, kParityOdd, 2, 0, 0.0, S_OK, 1036},      // stop code counted as is: 11/300 s
      {9600, 8, kParityNone, 0, 2, 0.0, E_INVALIDARG, 0},
      {0, 8, kParityNone, 0, 0, 0.0, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SerialPortConfig config;
    config.baud_rate = c.baud;
    config.byte_size = c.byte_size;
    config.parity_scheme = c.parity;
    config.stop_bits = c.stop;
    config.interval_timing_mode = c.mode;
    std::uint32_t ms = 0;
    ASSERT_EQ(InterCharacterTimeoutMs(config, c.min_frame, &ms), c.hr) << c.baud << " " << c.mode;
    if (c.hr == S_OK) {
      EXPECT_EQ(ms, c.ms) << c.baud << " " << c.mode;
    }
  }
}

// An opened port on a fake line. The port owns the fake, so `line` is valid only as long as `port`
// keeps it.
struct FakePort {
  FakePort() {
    auto owned = std::make_unique<FakeSerialLine>();
    line = owned.get();
    port = std::make_unique<SerialPort>(std::move(owned));
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(port->Open("COM1:"));
  }
  FakeSerialLine* line;
  std::unique_ptr<SerialPort> port;
};

TEST(SerialPort, SettingsAreWrittenOnlyWhenChangedAtTheOutermostEnd) {
  FakePort p;
  ASSERT_TRUE(p.port->BeginLineSettings());
  p.port->BaudRate(9600);  // what the line already has
  p.port->BaudRate(9600);
  ASSERT_TRUE(p.port->EndLineSettings());
  EXPECT_EQ(p.line->settings_writes(), 0);

  // Two Begins need two Ends: the inner End succeeds without writing, and the outer one writes
  // 19200 once.
  ASSERT_TRUE(p.port->BeginLineSettings());
  ASSERT_TRUE(p.port->BeginLineSettings());
  p.port->BaudRate(19200);
  ASSERT_TRUE(p.port->EndLineSettings());
  EXPECT_EQ(p.line->settings_writes(), 0);  // still nested
  ASSERT_TRUE(p.port->EndLineSettings());
  EXPECT_EQ(p.line->settings_writes(), 1);
  EXPECT_EQ(p.line->settings().baud_rate, 19200u);

  p.port->ByteSize(7);  // outside a pair: cached only
  EXPECT_EQ(p.line->settings().byte_size, 8);
  EXPECT_FALSE(p.port->EndLineSettings());  // unbalanced

  // The failed write leaves 20 in the port's cache while the line still has 0. Setting 20 again is
  // therefore no change, and the next End succeeds without writing. Only a different value, 30,
  // reaches the line.
  p.line->FailTimeouts(EIO);
  p.port->BeginTimeouts();
  p.port->ReadTotalTimeoutConstant(20);
  EXPECT_FALSE(p.port->EndTimeouts());
  EXPECT_EQ(p.port->GetLastError(), EIO);
  p.line->FailTimeouts(0);
  p.port->BeginTimeouts();
  p.port->ReadTotalTimeoutConstant(20);  // unchanged since the cached value took it
  EXPECT_TRUE(p.port->EndTimeouts());
  EXPECT_EQ(p.line->line_timeouts().read_total_constant, 0u);
  p.port->BeginTimeouts();
  p.port->ReadTotalTimeoutConstant(30);
  EXPECT_TRUE(p.port->EndTimeouts());
  EXPECT_EQ(p.line->line_timeouts().read_total_constant, 30u);
}

TEST(OpenPort, AppliesTheRecordWithRtsAndDtrOn) {
  FakeSerialLine* line = nullptr;
  auto factory = [&] {
    auto l = std::make_unique<FakeSerialLine>();
    line = l.get();
    return l;
  };
  SerialPortConfig config;
  config.file_name = "COM2:";
  config.baud_rate = 19200;
  config.parity_checking = true;
  config.parity_scheme = kParityEven;
  // Set to 0 so that the check below shows OpenPort turning RTS on whatever the record holds.
  config.rts_control = 0;
  config.interval_timing_mode = 1;
  std::unique_ptr<SerialPort> port;
  ASSERT_EQ(OpenPort(config, 0.005, &port, factory), S_OK);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->GetName(), "COM2:");
  EXPECT_EQ(line->device(), "COM2:");
  EXPECT_EQ(line->settings().baud_rate, 19200u);
  EXPECT_EQ(line->settings().parity_scheme, kParityEven);
  EXPECT_TRUE(line->settings().parity_checking);
  EXPECT_EQ(line->settings().rts_control, kLineControlOn);
  EXPECT_EQ(line->settings().dtr_control, kLineControlOn);
  EXPECT_FALSE(line->settings().discard_null);
  EXPECT_EQ(line->line_timeouts().read_interval, 133u);

  config.interval_timing_mode = 0;
  int fail_open = 0, fail_settings = 0;
  // The error codes are captured by reference, so each change below applies to the line made by
  // the next OpenPort call.
  auto failing = [&] {
    auto l = std::make_unique<FakeSerialLine>();
    l->FailOpen(fail_open);
    l->FailSettings(fail_settings);
    return l;
  };
  fail_open = ENOENT;
  PortOpenError open_error;
  EXPECT_EQ(OpenPort(config, 0, &port, failing, &open_error), E_FAIL);
  // `port` still held the port of the successful open before this call: a failed open must leave
  // it null, not the old port.
  EXPECT_FALSE(port);
  EXPECT_EQ(open_error.os_error, ENOENT);
  fail_open = 0;
  fail_settings = EINVAL;
  EXPECT_EQ(OpenPort(config, 0, &port, failing), E_FAIL);
  EXPECT_FALSE(port);
  fail_settings = 0;
  // Both injected failures are off, so the unknown timing mode is the one thing left to refuse.
  config.interval_timing_mode = 3;
  EXPECT_EQ(OpenPort(config, 0, &port, failing), E_INVALIDARG);
  EXPECT_FALSE(port);
}

// A resolver maps names before the line opens them; its failure is the open's, with its detail.
TEST(MappedLine, OpensWhatTheResolverGivesAndSaysWhyItCannot) {
  auto line = MakeMappedTermiosSerialLine(
      [](std::string_view name, std::string* path, std::string* detail) {
        if (name == "GOOD") {
          *path = "/nonexistent/serial/device";
          return S_OK;
        }
        *detail = "no such port";
        return E_FAIL;
      });
  EXPECT_EQ(line->Open("GOOD"), ENOENT);  // the resolver's path was opened
  // EINVAL rather than ENOENT shows that the open stopped at the resolver and tried no path.
  EXPECT_EQ(line->Open("BAD"), EINVAL);
  EXPECT_EQ(line->ErrorDetail(), "cannot map BAD to a device: no such port");
  EXPECT_EQ(MakeTermiosSerialLine()->Open("COM1:"), ENOENT);  // a name is a path as it stands
}

// A pseudo-terminal pair: the test holds the master, the port opens the slave by its path.
class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    path_ = ::ptsname(master_);
    // Raw mode keeps the terminal layer from echoing or translating the control bytes the tests
    // send.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  void TearDown() override { ::close(master_); }

  int master_ = -1;
  std::string path_;
};

TEST_F(PtyTest, OpensExclusivelyAndTransfersBytes) {
  SerialPortConfig config;
  config.file_name = path_;
  config.baud_rate = 19200;
  config.parity_scheme = kParityMark;
  config.stop_bits = kStopBitsTwo;
  std::unique_ptr<SerialPort> port;
  ASSERT_EQ(OpenPort(config, 0, &port), S_OK);
  EXPECT_EQ(port->GetBaudRate(), 19200u);
  EXPECT_EQ(port->line_settings().parity_scheme, kParityMark);

  SerialPort second(MakeTermiosSerialLine());
  EXPECT_FALSE(second.Open(path_));
  EXPECT_NE(second.GetLastError(), 0);

  // A single-byte read returns as soon as the byte is there.
  port->BeginTimeouts();
  // The limit is a full minute, so a read that waited for it instead of returning with the byte
  // would stall the test visibly.
  port->ReadTotalTimeoutConstant(60000);
  port->WriteTotalTimeoutConstant(1000);
  ASSERT_TRUE(port->EndTimeouts());
  // Two bytes go in and one is read, which leaves 0x06 for the purge to drop.
  ASSERT_EQ(::write(master_, "\x1b\x06", 2), 2);
  std::uint8_t b = 0;
  std::size_t n = 0;
  ASSERT_TRUE(port->Read(&b, 1, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(b, 0x1B);

  // The purge drops what was received and not read yet.
  ::tcdrain(master_);
  ASSERT_TRUE(port->Purge(kPurgeRxClear));
  port->BeginTimeouts();
  port->ReadTotalTimeoutConstant(1);
  ASSERT_TRUE(port->EndTimeouts());
  ASSERT_TRUE(port->Read(&b, 1, &n));
  EXPECT_EQ(n, 0u);  // a timeout is no failure

  const std::uint8_t out[] = {0x06, 0x00};
  ASSERT_TRUE(port->Write(out, 2, &n));
  EXPECT_EQ(n, 2u);
  char got[2] = {};
  ASSERT_EQ(::read(master_, got, 2), 2);
  EXPECT_EQ(got[0], 0x06);

  ASSERT_TRUE(port->Close());
  EXPECT_FALSE(port->IsOpen());
  // The refused open left `second` closed, so the same object can try again.
  EXPECT_TRUE(second.Open(path_));  // free again
}

TEST_F(PtyTest, RefusesWhatTermiosCannotDo) {
  SerialPortConfig config;
  config.file_name = path_;
  config.stop_bits = kStopBitsOneAndHalf;
  std::unique_ptr<SerialPort> port;
  EXPECT_EQ(OpenPort(config, 0, &port), E_FAIL);
  config.stop_bits = kStopBitsOne;
  config.baud_rate = 12345;
  EXPECT_EQ(OpenPort(config, 0, &port), E_FAIL);

  // Not a serial device.
  const auto plain =
      std::filesystem::temp_directory_path() / ("not_a_tty_" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the port tries to open it.
  std::ofstream(plain) << "x";
  SerialPort file_port(MakeTermiosSerialLine());
  EXPECT_FALSE(file_port.Open(plain.string()));
  EXPECT_EQ(file_port.GetLastError(), ENOTTY);
  std::filesystem::remove(plain);

  SerialPort missing(MakeTermiosSerialLine());
  EXPECT_FALSE(missing.Open("/dev/does-not-exist-t35"));
  EXPECT_EQ(missing.GetLastError(), ENOENT);
}

}  // namespace
}  // namespace t35
