/*
 * Opens and configures a serial line and moves bytes over it, turning the line's error codes into
 * a bool plus a stored last error. Setters change cached records and raise a changed flag; the
 * outermost End of a Begin/End pair sends a changed record to the line. OpenPort runs the whole
 * sequence: open, one pair for the line settings, then a second pair for the computed
 * inter-character timeout. The caller receives the port once every step has succeeded.
 */
#include "platform/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/text.h"
#include "platform/trace.h"

namespace t35 {

// At 9600 baud with 8 data bits, no parity and one stop bit, a character is 10 bits, so 10 bytes
// give 100000 scaled bits and (100000 + 9599) / 9600 = 11 ms. One and a half stop bits count as 2.
std::int64_t TransmitTimeMs(const LineSettings& settings, std::size_t bytes) {
  if (settings.baud_rate == 0) return 0;
  const std::uint64_t stop_bits = settings.stop_bits == kStopBitsOne ? 1 : 2;
  const std::uint64_t bits_per_char =
      1 + settings.byte_size + (settings.parity_scheme != kParityNone ? 1 : 0) + stop_bits;
  const std::uint64_t bits = bits_per_char * bytes * 1000;
  return static_cast<std::int64_t>((bits + settings.baud_rate - 1) / settings.baud_rate);
}

std::string PortNameForTrace(std::string_view name) {
  // A name of 19 characters stays whole, while one of 20 drops to 18.
  if (name.size() >= 20) name = name.substr(0, 18);
  return std::string(name);
}

SerialPort::SerialPort(std::unique_ptr<SerialLine> line) : line_(std::move(line)) {}

SerialPort::~SerialPort() {
  if (line_->IsOpen()) line_->Close();
}

// The detail is fetched right after the failing call, before another line call can replace it.
bool SerialPort::Record(int error) {
  last_error_ = error;
  last_error_detail_ = error != 0 ? line_->ErrorDetail() : std::string();
  return error == 0;
}

bool SerialPort::Open(std::string_view file_name) {
  name_ = std::string(file_name);
  if (line_->IsOpen()) return Record(EBUSY);
  return Record(line_->Open(name_));
}

bool SerialPort::Close() { return Record(line_->Close()); }

bool SerialPort::IsOpen() const { return line_->IsOpen(); }

bool SerialPort::BeginLineSettings() {
  if (settings_nesting_ == 0) {
    // Reading into a copy keeps the cached settings intact when the line fails. The nesting count
    // is then unchanged too, so a failed Begin must not be paired with an End.
    LineSettings current = settings_;
    if (!Record(line_->GetSettings(&current))) return false;
    settings_ = current;
    settings_changed_ = false;
  }
  ++settings_nesting_;
  return true;
}

bool SerialPort::EndLineSettings() {
  if (settings_nesting_ == 0) return Record(EINVAL);
  // The decrement comes first so that a level closes even when nothing changed. With two Begins
  // and a changed value, the first End goes from 2 to 1 and returns; the second reaches 0 and
  // writes.
  if (--settings_nesting_ > 0 || !settings_changed_) return Record(0);
  settings_changed_ = false;
  return Record(line_->SetSettings(settings_));
}

bool SerialPort::BeginTimeouts() {
  // The line holds no timeouts we did not give it, so the cached ones are current.
  if (timeouts_nesting_ == 0) timeouts_changed_ = false;
  ++timeouts_nesting_;
  return Record(0);
}

bool SerialPort::EndTimeouts() {
  if (timeouts_nesting_ == 0) return Record(EINVAL);
  if (--timeouts_nesting_ > 0 || !timeouts_changed_) return Record(0);
  timeouts_changed_ = false;
  return Record(line_->SetTimeouts(timeouts_));
}

// The flag is raised here but not lowered, so going from 9600 to 19200 and back to 9600 within one
// pair still causes a write.
template <typename T>
void SerialPort::SetCached(T& field, T value, bool& changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

// A line setting changed outside a pair is overwritten when the next outermost BeginLineSettings
// reloads the record.
void SerialPort::BaudRate(std::uint32_t v) { SetCached(settings_.baud_rate, v, settings_changed_); }
void SerialPort::RawMode(bool v) { SetCached(settings_.raw_mode, v, settings_changed_); }
void SerialPort::ByteSize(std::uint8_t v) { SetCached(settings_.byte_size, v, settings_changed_); }
void SerialPort::DtrControl(std::uint8_t v) {
  SetCached(settings_.dtr_control, v, settings_changed_);
}
void SerialPort::DiscardNull(bool v) { SetCached(settings_.discard_null, v, settings_changed_); }
void SerialPort::OutxCtsFlow(bool v) { SetCached(settings_.outx_cts_flow, v, settings_changed_); }
void SerialPort::ParityChecking(bool v) {
  SetCached(settings_.parity_checking, v, settings_changed_);
}
void SerialPort::ParityScheme(std::uint8_t v) {
  SetCached(settings_.parity_scheme, v, settings_changed_);
}
void SerialPort::RtsControl(std::uint8_t v) {
  SetCached(settings_.rts_control, v, settings_changed_);
}
void SerialPort::StopBits(std::uint8_t v) { SetCached(settings_.stop_bits, v, settings_changed_); }
// Timeouts have their own flag, so changing one does not cause the line settings to be rewritten.
void SerialPort::ReadIntervalTimeout(std::uint32_t ms) {
  SetCached(timeouts_.read_interval, ms, timeouts_changed_);
}
void SerialPort::ReadTotalTimeoutConstant(std::uint32_t ms) {
  SetCached(timeouts_.read_total_constant, ms, timeouts_changed_);
}
void SerialPort::ReadTotalTimeoutMultiplier(std::uint32_t ms) {
  SetCached(timeouts_.read_total_multiplier, ms, timeouts_changed_);
}
void SerialPort::WriteTotalTimeoutConstant(std::uint32_t ms) {
  SetCached(timeouts_.write_total_constant, ms, timeouts_changed_);
}
void SerialPort::WriteTotalTimeoutMultiplier(std::uint32_t ms) {
  SetCached(timeouts_.write_total_multiplier, ms, timeouts_changed_);
}

bool SerialPort::Read(std::uint8_t* buffer, std::size_t count, std::size_t* read) {
  *read = 0;
  return Record(line_->Read(buffer, count, read));
}

bool SerialPort::Write(const std::uint8_t* buffer, std::size_t count, std::size_t* written) {
  *written = 0;
  return Record(line_->Write(buffer, count, written));
}

bool SerialPort::Purge(unsigned flags) {
  return Record(line_->Purge((flags & kPurgeRxClear) != 0, (flags & kPurgeTxClear) != 0));
}

HResult InterCharacterTimeoutMs(const SerialPortConfig& config, double min_frame_timeout_s,
                                std::uint32_t* timeout_ms) {
  // A zero baud rate would divide by zero; nothing sensible can be timed on such a line.
  if (config.baud_rate == 0) return E_INVALIDARG;
  // The stop-bit term is the record's code, not a count: 8 data bits, no parity and code 0 give 9
  // bits here, where TransmitTimeMs counts 10.
  const double bits =
      1.0 + config.byte_size + (config.parity_scheme != 0 ? 1.0 : 0.0) + config.stop_bits;
  const double t = bits / static_cast<double>(config.baud_rate);
  double ms = 0;
  switch (config.interval_timing_mode) {
    case 0:
      // At 9600 baud those 9 bits make t 0.0009375 s, so the result is 1000.9375, truncated to
      // 1000.
      ms = 1000.0 * (t + 1.0);
      break;
    case 1:
      // The minimum matters on fast lines: at 115200 baud 256 * t is 0.02 s, so a minimum of 0.05
      // s wins and gives 50 ms. At 9600 baud 0.24 s wins and gives 240 ms.
      ms = 1000.0 * (t + std::max(256.0 * t, min_frame_timeout_s));
      break;
    default:
      return E_INVALIDARG;
  }
  // Converting an out-of-range double to an integer is undefined, so the range is checked first.
  // The maximum itself is refused because it equals kReadIntervalReturnNow, which has a special
  // meaning for reads.
  if (!std::isfinite(ms) || ms < 0 ||
      ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return E_INVALIDARG;
  }
  *timeout_ms = static_cast<std::uint32_t>(ms);
  return S_OK;
}

HResult OpenPort(const SerialPortConfig& config, double min_frame_timeout_s,
                 std::unique_ptr<SerialPort>* port, const SerialLineFactory& make_line,
                 PortOpenError* error) {
  // Destroying a port the caller still holds closes its line first, so reopening the same device
  // does not collide with its own exclusive open.
  port->reset();
  auto opened = std::make_unique<SerialPort>(make_line());
  auto fail = [&](HResult hr) {
    // The error must be copied out now, because returning destroys the unpublished port and closes
    // its line.
    if (error != nullptr) *error = {opened->GetLastError(), opened->GetLastErrorDetail()};
    return hr;
  };
  if (!opened->Open(config.file_name)) {
    const std::string name = PortNameForTrace(config.file_name);
    TraceF("%s open error", name.c_str());
    if (!opened->GetLastErrorDetail().empty()) {
      TraceF("%s %s", name.c_str(), opened->GetLastErrorDetail().c_str());
    }
    return fail(E_FAIL);
  }
  // Every failure to make the line usable is an open error of the port, named in the trace.
  auto fail_open = [&] {
    TraceF("%s open error", PortNameForTrace(config.file_name).c_str());
    return fail(E_FAIL);
  };
  // Loading the device's settings first lets the setters detect differences; if everything already
  // matches, EndLineSettings writes nothing.
  if (!opened->BeginLineSettings()) return fail_open();
  opened->BaudRate(config.baud_rate);
  opened->RawMode(true);
  opened->ByteSize(config.byte_size);
  opened->DtrControl(kLineControlOn);
  opened->DiscardNull(false);
  opened->OutxCtsFlow(config.outx_cts_flow);
  opened->ParityChecking(config.parity_checking);
  opened->ParityScheme(config.parity_scheme);
  // RTS is always on: the configured code is shown with the port but not applied.
  opened->RtsControl(kLineControlOn);
  opened->StopBits(config.stop_bits);
  if (!opened->EndLineSettings()) return fail_open();

  std::uint32_t interval = 0;
  const HResult hr = InterCharacterTimeoutMs(config, min_frame_timeout_s, &interval);
  // No line call failed here, so the reported os_error is 0 and the failure code alone carries the
  // reason.
  if (Failed(hr)) return fail(hr);
  opened->BeginTimeouts();
  // The other four timeouts keep their 0 defaults. An interval of 0 equals the fresh cached value,
  // so EndTimeouts would then send nothing.
  opened->ReadIntervalTimeout(interval);
  if (!opened->EndTimeouts()) return fail_open();
  // Clearing the error lets a caller reuse one structure across attempts without seeing an earlier
  // failure.
  if (error != nullptr) *error = {};
  *port = std::move(opened);
  return S_OK;
}

}  // namespace t35
