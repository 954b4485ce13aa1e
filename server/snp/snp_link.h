// The SNP link: request frames for one block of PLC memory and one request/reply exchange
// with one device (attaching it first when needed). Transact must run under the port's
// exchange lock, which also guards the link state of the port and device records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/serial_port.h"
#include "server/snp/snp_codec.h"
#include "server/snp/snp_records.h"

namespace t35 {

enum class SnpDialect { kSnp, kSnpX };
inline SnpDialect DialectOf(const SnpPortRecord& port) {
  return port.snpx() ? SnpDialect::kSnpX : SnpDialect::kSnp;
}

// A run of consecutive PLC addresses: `count` registers on word memory, bits on bit memory.
struct SnpBlock {
  int memory_type = 0;
  std::uint16_t start = 1;  // 1-based reference address
  std::uint32_t count = 0;
};

// Read request: one Mailbox (SNP) or one X-Request (SNP-X). E_INVALIDARG for a block the
// memory model refuses or whose reply would not fit the 512-byte frame buffer.
HResult BuildReadRequest(const SnpBlock& block, SnpDialect dialect, Bytes* frame);

// A write request and where its data go. The data are registers (little-endian) or bits
// (byte-aligned, see BitDataBytes) and are copied to frame[data_offset .. +data_length).
//   SNP short form (Mailbox): data_offset 26; long form (Mailbox + Text Buffer): 42;
//   SNP-X inline: 16; SNP-X Text Buffer: 26.
struct SnpWriteRequest {
  Bytes frame;
  std::size_t data_offset = 0;
  std::size_t data_length = 0;
};
// E_INVALIDARG for a block the memory model refuses or one that does not fit a frame.
HResult BuildWriteRequest(const SnpBlock& block, SnpDialect dialect, SnpWriteRequest* request);
// Copies `data` (at most data_length bytes) into the request; the rest stays zero.
HResult SetWriteData(SnpWriteRequest* request, std::span<const std::uint8_t> data);

// Bytes the block's data take on the wire, read or written: 2 per register on word memory,
// BitDataBytes on bit memory (a short SNP read reply carries 6 bytes however few are asked).
std::size_t BlockDataBytes(const SnpBlock& block);

// The SNP attachment: Attach and its response (ASCII BCC checked, not acknowledged), then the
// link-parameter and privilege Mailboxes, each taking the next sequence number and answered by
// ACK and an acknowledged 40-byte reply. `sequence` advances for every Mailbox sent.
SnpOutcome AttachSnp(SerialPort& line, const SnpId& id, std::uint16_t* sequence,
                     ExchangeTimer* timer = nullptr);

// One exchange: set the device's read/write timeouts (a refusal is ignored; 0 counts as 1 ms so
// that no read or write waits without limit), purge the receive
// queue, attach if needed (SNP: per device; SNP-X: one broadcast per port, then 100 ms before
// every request), send `request`, receive and check the reply.
// Timing (ExchangeTimer): the read timeout bounds every byte, the first byte of each reply
// counted from when the bytes sent before it have left the line at its speed; the whole
// exchange ends as kTimeout once it has taken one read timeout plus the frame's bytes at the
// line speed for every frame awaited.
// Returns S_OK with the reply data (a read's memory contents: the Text Buffer data, the 6 bytes
// of a short SNP reply, or exactly the X-Response data asked for; a write's reply has none), or
// E_FAIL with `outcome` saying why (link fault, or kPlcError with the PLC's status bytes).
// Traces "%s send error" / "%s recv error". On failure the device's attached flag and the
// port's X-attached flag are cleared; the sequence number is stored back as 0 once above 255.
// `clock` provides the 10 ms (Mailbox to Text Buffer) and 100 ms (SNP-X) waits and the time
// of the exchange's bounds.
HResult Transact(SerialPort& line, SnpPortRecord& port, SnpDeviceRecord& device,
                 std::span<const std::uint8_t> request, Clock& clock, Bytes* reply,
                 SnpOutcome* outcome);

}  // namespace t35
