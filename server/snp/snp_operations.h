// The driver's read and write operations: the engine's pooled batches, each owning the device
// request that collects the batch's PLC addresses, plans their blocks and runs the exchanges.
// SnpTag registers with, reads from and encodes into request().
// Threads: as the engine's operations (one batch at a time, under the operation's lock); the
// request is touched only from the operation's calls and the tags' hooks they run.
#pragma once

#include "platform/hresult.h"
#include "server/snp/device_request.h"
#include "toolkit/operation.h"

namespace t35 {

class SnpScanner;

class SnpReadOperation : public ReadOperation {
 public:
  // Runs its exchanges on `scanner`'s ports, with the scanner's pool for several ports.
  explicit SnpReadOperation(SnpScanner& scanner);

  DeviceRequest& request() { return request_; }
  const DeviceRequest& request() const { return request_; }

 protected:
  // A fresh request: no address, no plan, no result.
  HResult OnPrepare() override;
  // Plans the registered addresses into blocks, then runs them. A plan that cannot be built
  // runs nothing (every tag then finds no block result); its failure is returned.
  HResult RunDevice() override;

 private:
  DeviceRequest request_;
};

class SnpWriteOperation : public WriteOperation {
 public:
  explicit SnpWriteOperation(SnpScanner& scanner);

  DeviceRequest& request() { return request_; }
  const DeviceRequest& request() const { return request_; }

 protected:
  HResult OnPrepare() override;
  // Lays out the write blocks of the registered addresses, so the tags can encode into them.
  void OnBatchComplete() override;
  // Sends what the tags encoded. The plan's failure, the run's failure (one port that did not
  // open), or E_FAIL when a value did not reach the PLC (which tags: their WriteOutcome); else
  // the run's result (S_FALSE when a port's worker could not be queued).
  HResult RunDevice() override;

 private:
  DeviceRequest request_;
  HResult plan_result_ = S_OK;  // guarded by the operation's lock
};

}  // namespace t35
