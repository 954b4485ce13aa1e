// Serial lines: a small transport interface (SerialLine) with a termios implementation, and
// SerialPort, one opened line with its cached settings, Begin/End nesting and exchange lock.
// Threads: Lock/Unlock may be called from any thread; everything else is used by the holder of
// the exchange lock (or before the port is published), so it carries no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>

#include "platform/hresult.h"

namespace t35 {

struct RegError;

// Parity scheme codes of the port record.
enum ParityScheme : std::uint8_t {
  kParityNone = 0,
  kParityOdd = 1,
  kParityEven = 2,
  kParityMark = 3,
  kParitySpace = 4,
};

// Stop-bit codes of the port record. One and a half has no termios form and is refused.
enum StopBitsCode : std::uint8_t {
  kStopBitsOne = 0,
  kStopBitsOneAndHalf = 1,
  kStopBitsTwo = 2,
};

// DTR and RTS control codes: 0 off, 1 on.
inline constexpr std::uint8_t kLineControlOff = 0;
inline constexpr std::uint8_t kLineControlOn = 1;

// The line-settings record. A line reads into it what the device has and writes all of it back.
struct LineSettings {
  std::uint32_t baud_rate = 9600;
  std::uint8_t byte_size = 8;
  bool parity_checking = false;
  std::uint8_t parity_scheme = kParityNone;
  std::uint8_t stop_bits = kStopBitsOne;
  bool outx_cts_flow = false;
  std::uint8_t dtr_control = kLineControlOn;
  std::uint8_t rts_control = kLineControlOn;
  bool raw_mode = true;       // binary transfer, no line discipline
  bool discard_null = false;  // NUL bytes are kept
  bool operator==(const LineSettings&) const = default;
};

// The five serial timeouts, milliseconds, with the usual serial-API meaning:
// - a read ends when `count` bytes arrived, when read_interval elapses between two bytes
//   (after the first), or when read_total_multiplier * count + read_total_constant elapses
//   (whatever bytes arrived by then are returned; none is a timeout, not a failure);
// - read_interval == kReadIntervalReturnNow with both read totals 0 returns what is queued;
// - all read values 0 waits until `count` bytes arrived;
// - a write ends short when write_total_multiplier * count + write_total_constant elapses
//   (0 and 0: no limit).
struct Timeouts {
  std::uint32_t read_interval = 0;
  std::uint32_t read_total_multiplier = 0;
  std::uint32_t read_total_constant = 0;
  std::uint32_t write_total_multiplier = 0;
  std::uint32_t write_total_constant = 0;
  bool operator==(const Timeouts&) const = default;
};
inline constexpr std::uint32_t kReadIntervalReturnNow = 0xFFFFFFFFu;

// Transport table of one serial device. Every call returns 0 or an errno-style error code.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Opens `device` for reading and writing, exclusively; the device must exist.
  virtual int Open(const std::string& device) = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual int GetSettings(LineSettings* settings) = 0;
  virtual int SetSettings(const LineSettings& settings) = 0;
  virtual int SetTimeouts(const Timeouts& timeouts) = 0;
  virtual int Read(std::uint8_t* buffer, std::size_t count, std::size_t* read) = 0;
  virtual int Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written) = 0;
  // Discards received bytes not yet read (rx) and/or bytes not yet sent (tx).
  virtual int Purge(bool rx, bool tx) = 0;
  // What the last failed call found beyond its error code (why a name could not be mapped, or a
  // setting the device refused); empty when the code says all.
  virtual std::string ErrorDetail() const = 0;
};

// How a line finds the device of a port name: S_OK with the device path, or a failure with
// `detail` saying why. Products map their own names (the server its `COMn:` names).
using DeviceNameResolver =
    std::function<HResult(std::string_view name, std::string* path, std::string* detail)>;

// The termios line: a name is a device path used as it stands.
std::unique_ptr<SerialLine> MakeTermiosSerialLine();
// The termios line with names mapped by `resolve` first. Open fails with EINVAL, and
// ErrorDetail says why, when a name cannot be mapped.
std::unique_ptr<SerialLine> MakeMappedTermiosSerialLine(DeviceNameResolver resolve);

// Milliseconds that `bytes` characters take on a line with `settings`, rounded up: each is a
// start bit, the data bits, a parity bit when a parity scheme is set, and the stop bits.
std::int64_t TransmitTimeMs(const LineSettings& settings, std::size_t bytes);

// A port name as driver messages show it: 20 characters or more are cut to the first 18.
std::string PortNameForTrace(std::string_view name);

// Purge flags; the driver only ever clears the receive queue.
enum PurgeFlags : unsigned {
  kPurgeRxClear = 1u << 0,
  kPurgeTxClear = 1u << 1,
};

// One serial device opened for the driver. Operations return true on success and record the
// line's error code (0 when the call succeeded) as the last error.
class SerialPort {
 public:
  explicit SerialPort(std::unique_ptr<SerialLine> line);
  ~SerialPort();  // closes the device if it is still open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool Open(std::string_view file_name);
  // IsOpen() tells whether a failed Close left the device open (termios always releases it).
  bool Close();
  bool IsOpen() const;
  int GetLastError() const { return last_error_; }
  // The line's detail of the last failure (see SerialLine::ErrorDetail); empty after a success.
  const std::string& GetLastErrorDetail() const { return last_error_detail_; }
  const std::string& GetName() const { return name_; }

  // The outermost Begin reads the device's settings and clears the changed flag; the outermost
  // End writes them back only when a setter changed a value. Setters outside a Begin/End pair
  // change only the cached record.
  bool BeginLineSettings();
  bool EndLineSettings();
  bool BeginTimeouts();
  bool EndTimeouts();

  void BaudRate(std::uint32_t v);
  void RawMode(bool v);
  void ByteSize(std::uint8_t v);
  void DtrControl(std::uint8_t v);
  void DiscardNull(bool v);
  void OutxCtsFlow(bool v);
  void ParityChecking(bool v);
  void ParityScheme(std::uint8_t v);
  void RtsControl(std::uint8_t v);
  void StopBits(std::uint8_t v);
  void ReadIntervalTimeout(std::uint32_t ms);
  void ReadTotalTimeoutConstant(std::uint32_t ms);
  void ReadTotalTimeoutMultiplier(std::uint32_t ms);
  void WriteTotalTimeoutConstant(std::uint32_t ms);
  void WriteTotalTimeoutMultiplier(std::uint32_t ms);

  std::uint32_t GetBaudRate() const { return settings_.baud_rate; }
  const LineSettings& line_settings() const { return settings_; }
  const Timeouts& timeouts() const { return timeouts_; }

  // Zero bytes read is a timeout, not a failure. A write may end short at its timeout.
  bool Read(std::uint8_t* buffer, std::size_t count, std::size_t* read);
  bool Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written);
  bool Purge(unsigned flags);

  // The exchange lock: one exchange at a time on this port, whatever thread runs it. Held only
  // through ExchangeLock (a std::scoped_lock), never taken and left by hand.
  void lock() { exchange_lock_.acquire(); }
  void unlock() { exchange_lock_.release(); }

 private:
  bool Record(int error);
  template <typename T>
  void SetCached(T& field, T value, bool& changed);

  std::unique_ptr<SerialLine> line_;
  std::string name_;
  int last_error_ = 0;
  std::string last_error_detail_;
  LineSettings settings_;
  int settings_nesting_ = 0;
  bool settings_changed_ = false;
  Timeouts timeouts_;
  int timeouts_nesting_ = 0;
  bool timeouts_changed_ = false;
  std::binary_semaphore exchange_lock_{1};
};

// Holds a port's exchange lock for a scope.
using ExchangeLock = std::scoped_lock<SerialPort>;

// The serial settings a port record opens its port with.
struct SerialPortConfig {
  std::string file_name;                  // "FileName"
  std::uint32_t baud_rate = 9600;         // "BaudRate"
  std::uint8_t byte_size = 8;             // "ByteSize"
  bool outx_cts_flow = false;             // "OutxCtsFlow"
  bool parity_checking = false;           // "ParityChecking"
  std::uint8_t parity_scheme = 0;         // "ParityScheme"
  std::uint8_t rts_control = 1;           // "RtsControl": read and shown, RTS is always switched on
  std::uint8_t stop_bits = 0;             // "StopBits"
  std::int32_t interval_timing_mode = 0;  // 0: one second; 1: frame timing (see below)
};

// Inter-character timeout in milliseconds for a port, truncated:
//   T = (1 + byte size + (parity scheme != 0) + stop-bits code) / baud rate seconds;
//   mode 0: 1000 * (T + 1); mode 1: 1000 * (T + max(256 * T, min_frame_timeout_s)).
// E_INVALIDARG for another mode or a zero baud rate.
HResult InterCharacterTimeoutMs(const SerialPortConfig& config, double min_frame_timeout_s,
                                std::uint32_t* timeout_ms);

// Makes the line a port is opened on; tests hand in fakes.
using SerialLineFactory = std::function<std::unique_ptr<SerialLine>()>;

// Why OpenPort failed.
struct PortOpenError {
  int os_error = 0;    // the line's error code; 0 when no line operation failed
  std::string detail;  // what the line found beyond the code (SerialLine::ErrorDetail), or empty
};

// Opens and configures the port for a port record: open (traces "%s open error" with the
// file name cut like a port name, then the line's detail when it has one), apply the line
// settings (RTS and DTR on, raw, NUL kept), then the inter-character timeout. On any failure
// the port is not returned and the result is a failure code (E_FAIL, or E_INVALIDARG for a bad
// timing mode or baud rate) with `error` (when given) saying why.
// `min_frame_timeout_s` is the MinimumRTUFrameTimeout setting in seconds.
HResult OpenPort(const SerialPortConfig& config, double min_frame_timeout_s,
                 std::unique_ptr<SerialPort>* port,
                 const SerialLineFactory& make_line = MakeTermiosSerialLine,
                 PortOpenError* error = nullptr);

}  // namespace t35
