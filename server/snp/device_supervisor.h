// Supervision of one PLC: the exchange gate that serialises its exchanges across operations,
// and the failure counter that suspends it for a while after too many failed exchanges.
// Thread-safe: the counters are guarded by the record's own lock, a leaf (never held while
// taking another lock). The gate is held only through the guard that Enter returns, so that no
// path, an exception included, can leave it taken.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace t35 {

class DeviceSupervisor {
 public:
  explicit DeviceSupervisor(Clock& clock) : clock_(clock) {}
  DeviceSupervisor(const DeviceSupervisor&) = delete;
  DeviceSupervisor& operator=(const DeviceSupervisor&) = delete;

  // `suspension_ms` 0: the device is never suspended.
  void Configure(std::uint32_t maximum_failures, std::uint32_t suspension_ms);

  // Takes the exchange gate, waiting while another exchange with the device holds it; the gate
  // is left when the returned guard goes. Taken before the port's exchange lock and left after
  // it, on the thread that took it.
  [[nodiscard]] std::unique_lock<std::mutex> Enter() { return std::unique_lock(gate_); }

  // False while suspended; the first call after the suspension time clears the suspension
  // and the failure count.
  bool IsAvailable();
  void ReportResult(bool failed);

  std::uint32_t failure_count() const;
  bool suspended() const;

 private:
  Clock& clock_;
  std::mutex gate_;

  mutable std::mutex mu_;
  std::uint32_t maximum_failures_ = 0;  // guarded by mu_
  std::uint32_t suspension_ms_ = 0;     // guarded by mu_
  std::uint32_t failure_count_ = 0;     // guarded by mu_
  bool suspended_ = false;              // guarded by mu_
  // Monotonic time, so that a change of the wall clock neither ends nor stretches a suspension.
  std::int64_t suspended_until_ms_ = 0;  // guarded by mu_
};

}  // namespace t35
