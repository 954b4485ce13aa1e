/*
 * Keeps one open serial port per port ID and one supervision record per device ID, both created at
 * first use. They are handed out as shared pointers, so a caller still holding one keeps the
 * object alive after the registry drops it. Closing waits for the port's exchange lock while
 * ports_mu_ is held, which also holds up requests for other ports.
 */
#include "server/snp/snp_scanner.h"

#include <algorithm>

#include "server/snp/snp_operations.h"

namespace t35 {

namespace {

// Closes a port without pulling the line from under an exchange in progress.
bool CloseWhenIdle(SerialPort& serial) {
  ExchangeLock lock(serial);
  return serial.Close();
}

}  // namespace

// The base class is initialised before options_, so options.clock is read before the move. It must
// not be null.
SnpScanner::SnpScanner(SnpScannerOptions options)
    : Scanner(EngineSettings{}, *options.clock, nullptr), options_(std::move(options)) {}

SnpScanner::SnpScanner(const EngineSettings& settings, Clock& clock, TimerQueue* timers,
                       SnpScannerOptions options)
    : Scanner(settings, clock, timers), options_(std::move(options)) {
  options_.clock = &clock;
}

// The stop has to happen here: once the base destructor runs, OnStop no longer reaches this class
// and ports_ is already gone.
SnpScanner::~SnpScanner() { StopNow(); }

std::unique_ptr<ReadOperation> SnpScanner::CreateReadOperation() {
  return std::make_unique<SnpReadOperation>(*this);
}

std::unique_ptr<WriteOperation> SnpScanner::CreateWriteOperation() {
  return std::make_unique<SnpWriteOperation>(*this);
}

HResult SnpScanner::OnStop() { return Stop(); }

HResult SnpScanner::GetPort(SnpPortRecord& port, std::shared_ptr<SerialPort>* serial,
                            PortOpenError* error) {
  // Held across the opening too, so two callers with the same port ID cannot both open the line.
  std::lock_guard lock(ports_mu_);
  if (auto it = ports_.find(port.id); it != ports_.end()) {
    *serial = it->second;
    return S_OK;
  }
  std::unique_ptr<SerialPort> opened;
  HResult hr =
      OpenPort(port.serial, options_.min_frame_timeout_s, &opened, options_.make_line, error);
  if (Failed(hr)) return hr;
  // Nothing can exchange on the new line yet; the PLCs have dropped what the old one carried.
  port.ResetLink();
  std::shared_ptr<SerialPort> shared(std::move(opened));
  ports_.emplace(port.id, shared);
  *serial = std::move(shared);
  return S_OK;
}

HResult SnpScanner::RemovePort(const SnpPortRecord& port) {
  std::lock_guard lock(ports_mu_);
  auto it = ports_.find(port.id);
  if (it == ports_.end()) return S_OK;
  const bool closed = CloseWhenIdle(*it->second);
  ports_.erase(it);
  return closed ? S_OK : E_FAIL;
}

void SnpScanner::DropFailedPort(const SnpPortRecord& port, const SerialPort& serial) {
  std::lock_guard lock(ports_mu_);
  auto it = ports_.find(port.id);
  if (it == ports_.end() || it->second.get() != &serial) return;
  // A failed close changes nothing here: the line is gone either way.
  CloseWhenIdle(*it->second);
  ports_.erase(it);
}

std::shared_ptr<DeviceSupervisor> SnpScanner::GetDeviceSupervisor(const SnpDeviceRecord& device) {
  std::lock_guard lock(supervisors_mu_);
  // An unknown ID inserts an empty pointer, which is filled through this reference. Later calls
  // return the record as first configured, even if the device's limits have changed since.
  std::shared_ptr<DeviceSupervisor>& entry = supervisors_[device.id];
  if (!entry) {
    entry = std::make_shared<DeviceSupervisor>(clock());
    // Negative settings count as 0 (a suspension time of 0 never suspends).
    entry->Configure(static_cast<std::uint32_t>(std::max(0, device.failure_limit)),
                     static_cast<std::uint32_t>(std::max(0, device.suspend_ms)));
  }
  return entry;
}

void SnpScanner::RemoveDeviceSupervisor(const SnpDeviceRecord& device) {
  std::lock_guard lock(supervisors_mu_);
  supervisors_.erase(device.id);
}

HResult SnpScanner::Stop() {
  std::lock_guard lock(ports_mu_);
  bool all_closed = true;
  // The close stands left of && so that it runs for each port; the other way round, the first
  // failure would leave the remaining ports unclosed.
  for (auto& [id, serial] : ports_) all_closed = CloseWhenIdle(*serial) && all_closed;
  ports_.clear();
  return all_closed ? S_OK : E_FAIL;
}

std::size_t SnpScanner::open_port_count() const {
  std::lock_guard lock(ports_mu_);
  return ports_.size();
}

}  // namespace t35
