/*
 * Forwards the polling engine's block operations to the SNP link's free functions through one
 * shared, stateless object, created on the first call to its accessor.
 */
#include "server/snp/block_transport.h"

namespace t35 {

namespace {

class LinkTransport final : public BlockTransport {
 public:
  HResult BuildReadRequest(const SnpBlock& block, SnpDialect dialect, Bytes* frame) override {
    // The t35:: prefix is needed: inside the class the plain name finds this member first, and the
    // call would recurse without end.
    return t35::BuildReadRequest(block, dialect, frame);
  }
  HResult BuildWriteRequest(const SnpBlock& block, SnpDialect dialect,
                            SnpWriteRequest* request) override {
    return t35::BuildWriteRequest(block, dialect, request);
  }
  HResult Transact(SerialPort& line, SnpPortRecord& port, SnpDeviceRecord& device,
                   std::span<const std::uint8_t> request, Clock& clock, Bytes* reply,
                   SnpOutcome* outcome) override {
    return t35::Transact(line, port, device, request, clock, reply, outcome);
  }
};

}  // namespace

BlockTransport& SnpLinkTransport() {
  static LinkTransport transport;
  return transport;
}

}  // namespace t35
