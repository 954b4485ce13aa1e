/*
 * Each batch resets its request, then tags register their ranges and the blocks are planned and
 * run. Reads plan inside RunDevice, but writes plan earlier, in OnBatchComplete, because tags need
 * the blocks before they can encode into them.
 */
#include "server/snp/snp_operations.h"

#include "server/snp/snp_scanner.h"

namespace t35 {

SnpReadOperation::SnpReadOperation(SnpScanner& scanner)
    : ReadOperation(scanner.clock()), request_(RequestKind::kRead, scanner, scanner.pool()) {}

HResult SnpReadOperation::OnPrepare() {
  request_.Reset();
  return S_OK;
}

HResult SnpReadOperation::RunDevice() {
  if (HResult hr = request_.Plan(); Failed(hr)) return hr;
  request_.ClearResults();
  return request_.Run();
}

SnpWriteOperation::SnpWriteOperation(SnpScanner& scanner)
    : WriteOperation(scanner.clock()), request_(RequestKind::kWrite, scanner, scanner.pool()) {}

HResult SnpWriteOperation::OnPrepare() {
  request_.Reset();
  plan_result_ = S_OK;
  return S_OK;
}

void SnpWriteOperation::OnBatchComplete() {
  // This hook returns nothing, so the result is kept for RunDevice to report before anything is
  // sent.
  plan_result_ = request_.Plan();
  request_.ClearResults();
}

HResult SnpWriteOperation::RunDevice() {
  if (Failed(plan_result_)) return plan_result_;
  const HResult hr = request_.Run();
  if (Failed(hr)) return hr;
  if (HResult written = request_.WriteStatus(); Failed(written)) return written;
  return hr;
}

}  // namespace t35
