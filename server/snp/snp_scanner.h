// The driver's scanner: the engine's scanner (tags, pooled operations, running state) whose
// operations run the polling engine, plus the driver's own state: the open serial port of each
// port record and the supervision record of each device, each registry under its own lock (a
// port is opened under the port registry's lock). Stopping the scanner closes every port; a
// port reopens at its next use. Thread-safe. Ports and devices are known by their row IDs
// (SnpPortRecord::id, SnpDeviceRecord::id), never by the address of a record: records with the
// same ID share one open port or one supervision record, and a record may be destroyed and made
// again (a reload) without leaving a key behind. Each record keeps its own link state.
// Lock order: the port registry lock before a port's exchange lock (Stop and RemovePort close a
// port only once its exchange has ended); the supervisor registry lock before a new record's
// counters lock. The two registry locks are never held together, and neither is taken while
// holding a device's exchange gate or a port's exchange lock (see device_request.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/serial_port.h"
#include "server/snp/block_transport.h"
#include "server/snp/device_supervisor.h"
#include "server/snp/snp_records.h"
#include "toolkit/scanner.h"

namespace t35 {

class TaskPool;

struct SnpScannerOptions {
  Clock* clock = &SystemClock::Instance();
  BlockTransport* transport = &SnpLinkTransport();
  SerialLineFactory make_line = MakeTermiosSerialLine;
  double min_frame_timeout_s = 0;  // the MinimumRTUFrameTimeout setting
  // The engine's general pool: a batch over several ports runs one worker per port on it.
  // Null: the ports of a batch run one after another on the caller's thread.
  TaskPool* pool = nullptr;
};

class SnpScanner : public Scanner {
 public:
  // The driver alone: default engine settings, no timers, options.clock for everything.
  explicit SnpScanner(SnpScannerOptions options = {});
  // The engine's scanner: `clock` replaces options.clock, so that the engine and the driver
  // keep one time. Call Initialize before leasing operations.
  SnpScanner(const EngineSettings& settings, Clock& clock, TimerQueue* timers,
             SnpScannerOptions options);
  // Stops (closing every port) and waits for a delayed stop that is running.
  ~SnpScanner() override;
  SnpScanner(const SnpScanner&) = delete;
  SnpScanner& operator=(const SnpScanner&) = delete;

  // The port registered for `port`'s ID, opened and registered first if there is none. A failed
  // opening registers nothing and returns its result. A freshly opened line carries no
  // attachment, so opening clears the port's link state. `error` (when given) says why an
  // opening failed, as OpenPort does; it is left untouched when the port was already open.
  HResult GetPort(SnpPortRecord& port, std::shared_ptr<SerialPort>* serial,
                  PortOpenError* error = nullptr);
  // Closes and drops the port of `port`'s ID (its node is going away). Waits for a running
  // exchange.
  HResult RemovePort(const SnpPortRecord& port);
  // A line that failed with an OS error (a pulled USB adapter) is dead for good: drops and
  // closes `serial` when it is still the port registered for `port`'s ID, so that the next exchange
  // opens the line again. A port that another exchange has reopened since is kept.
  void DropFailedPort(const SnpPortRecord& port, const SerialPort& serial);
  // The supervision record of `device`'s ID, created and configured from the device at first
  // use. RemoveDeviceSupervisor drops it, so that the next use configures it afresh.
  std::shared_ptr<DeviceSupervisor> GetDeviceSupervisor(const SnpDeviceRecord& device);
  void RemoveDeviceSupervisor(const SnpDeviceRecord& device);
  // Closes every registered port and empties the registry; E_FAIL if any close failed (the
  // ports are dropped either way). Ports reopen at their next use. The stop hook.
  HResult Stop();

  std::size_t open_port_count() const;
  BlockTransport& transport() const { return *options_.transport; }
  TaskPool* pool() const { return options_.pool; }

 protected:
  // SnpReadOperation and SnpWriteOperation over this scanner's ports and pool.
  std::unique_ptr<ReadOperation> CreateReadOperation() override;
  std::unique_ptr<WriteOperation> CreateWriteOperation() override;
  // Stop: a failed close keeps the scanner marked as running.
  HResult OnStop() override;

 private:
  SnpScannerOptions options_;  // fixed after construction

  mutable std::mutex ports_mu_;
  std::map<std::int32_t, std::shared_ptr<SerialPort>> ports_;  // by port ID; guarded by ports_mu_

  std::mutex supervisors_mu_;
  // by device ID; guarded by supervisors_mu_
  std::map<std::int32_t, std::shared_ptr<DeviceSupervisor>> supervisors_;
};

}  // namespace t35
