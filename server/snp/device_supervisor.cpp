/*
 * Counts failed exchanges and turns them into a timed suspension: ReportResult sets the deadline,
 * and no timer ends it, but the next call of IsAvailable after that time.
 */
#include "server/snp/device_supervisor.h"

namespace t35 {

void DeviceSupervisor::Configure(std::uint32_t maximum_failures, std::uint32_t suspension_ms) {
  std::lock_guard lock(mu_);
  maximum_failures_ = maximum_failures;
  suspension_ms_ = suspension_ms;
}

bool DeviceSupervisor::IsAvailable() {
  std::lock_guard lock(mu_);
  if (!suspended_) return true;
  // Strictly later: a suspension of 5000 ms set at time 0 still holds at 5000 and ends at 5001.
  if (clock_.SteadyMs() > suspended_until_ms_) {
    suspended_ = false;
    failure_count_ = 0;
    return true;
  }
  return false;
}

void DeviceSupervisor::ReportResult(bool failed) {
  std::lock_guard lock(mu_);
  if (!failed) {
    failure_count_ = 0;
    return;
  }
  if (suspension_ms_ == 0) return;
  ++failure_count_;
  if (failure_count_ >= maximum_failures_) {
    suspended_ = true;
    suspended_until_ms_ = clock_.SteadyMs() + suspension_ms_;
  }
}

std::uint32_t DeviceSupervisor::failure_count() const {
  std::lock_guard lock(mu_);
  return failure_count_;
}

bool DeviceSupervisor::suspended() const {
  std::lock_guard lock(mu_);
  return suspended_;
}

}  // namespace t35
