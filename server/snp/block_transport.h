// The link operations the polling engine drives for each block: building its request frame and
// running one exchange. The default forwards to the SNP link; tests put a fake in its place.
// Implementations are called from the port workers, one exchange per port at a time.
#pragma once

#include <span>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/serial_port.h"
#include "server/snp/snp_link.h"

namespace t35 {

class BlockTransport {
 public:
  virtual ~BlockTransport() = default;
  virtual HResult BuildReadRequest(const SnpBlock& block, SnpDialect dialect, Bytes* frame) = 0;
  virtual HResult BuildWriteRequest(const SnpBlock& block, SnpDialect dialect,
                                    SnpWriteRequest* request) = 0;
  // S_OK with the reply data; E_FAIL when the exchange failed (why in `outcome`); any other
  // failure code when the exchange could not be run at all.
  virtual HResult Transact(SerialPort& line, SnpPortRecord& port, SnpDeviceRecord& device,
                           std::span<const std::uint8_t> request, Clock& clock, Bytes* reply,
                           SnpOutcome* outcome) = 0;
};

// The SNP link itself.
BlockTransport& SnpLinkTransport();

}  // namespace t35
