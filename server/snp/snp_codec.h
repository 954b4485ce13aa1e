// SNP and SNP-X reception: frames read from a serial line one byte at a time, checked and
// turned into reply data or the reason they failed; the frame layouts are in snp_frames.h.
// No state between calls; a call uses the port it is given and must run under that port's
// exchange lock. The line calls take an optional ExchangeTimer: with it, every single-byte
// read waits what the timer allows (and the timer learns what was sent and awaited); without
// it, the port's read timeout alone bounds a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/serial_port.h"
#include "server/snp/exchange_timer.h"
#include "server/snp/snp_frames.h"

namespace t35 {

// Why a reception (or an exchange) failed. Link faults are everything but kPlcError: the line
// or the frames are at fault, not the PLC's answer. kPlcError carries the PLC's status bytes.
enum class SnpFault : std::uint8_t {
  kNone = 0,
  kTimeout,       // a read returned no byte in time
  kLineError,     // a read, write or purge failed with an OS error (SnpOutcome::os_error)
  kWriteShort,    // a write wrote fewer bytes than asked (nothing, or cut by its timeout)
  kBcc,           // block check code mismatch
  kNak,           // SNP negative reply (0xD1); SnpOutcome carries the status bytes it holds
  kUnknownReply,  // SNP frame of another kind, or an X-Response code other than 0x81/0x82
  kFraming,       // a frame's own length fields disagree with its size, or endless line noise
  kOverflow,      // a frame would not fit the 512-byte buffer; refused unread
  kBadRequest,    // the request frame has no valid length or request code
  kShortReply,    // an X-Response carries fewer data bytes than the request asked for
  kPlcError,      // X-Response with non-zero status bytes
};
const char* SnpFaultText(SnpFault fault);  // "timeout", "BCC error", "NAK", ...

struct SnpOutcome {
  SnpFault fault = SnpFault::kNone;
  int os_error = 0;  // of the failed line operation, 0 if none
  // The PLC's status bytes: of kPlcError, and of kNak (zero when the negative reply has none).
  std::uint8_t plc_major = 0;
  std::uint8_t plc_minor = 0;
  bool ok() const { return fault == SnpFault::kNone; }
  bool link_fault() const { return fault != SnpFault::kNone && fault != SnpFault::kPlcError; }
  static SnpOutcome Failure(SnpFault f) { return {f, 0, 0, 0}; }
  // A failed line operation, with the error the port recorded.
  static SnpOutcome LineFailure(const SerialPort& line) {
    return {SnpFault::kLineError, line.GetLastError(), 0, 0};
  }
};

// Writes all of `bytes`; a failed write is kLineError, a short one kWriteShort.
SnpOutcome WriteFrame(SerialPort& line, std::span<const std::uint8_t> bytes,
                      ExchangeTimer* timer = nullptr);

// Reads and discards bytes until `wanted` arrives. Fails on a read error or a read that
// returns no byte (kTimeout, also once the timer's deadline passed).
SnpOutcome WaitForByte(SerialPort& line, std::uint8_t wanted, ExchangeTimer* timer = nullptr);
// Waits for ESC, then collects exactly `length` bytes (ESC first) into `frame`. A length above
// the frame buffer (or below 1) is refused with kOverflow without reading.
SnpOutcome ReadFrame(SerialPort& line, std::size_t length, Bytes* frame,
                     ExchangeTimer* timer = nullptr);

enum class SnpReplyKind { kData, kTextFollows, kNegative, kOther };
struct SnpReply {
  SnpReplyKind kind = SnpReplyKind::kOther;
  std::span<const std::uint8_t> data;  // into the parsed frame
  std::uint16_t text_length = 0;       // announced Text Buffer length (Mailbox bytes 36..37)
};
// Classifies one received SNP frame; checks lengths first (short frames are kOther).
SnpReply ParseSnpReply(std::span<const std::uint8_t> frame);

// Receives an SNP reply: ACK, Mailbox (and Text Buffer), each acknowledged with 06 00 before it
// is interpreted. Traces "%s BCC error", "%s recv. NAK message" (then
// "%s PLC error code=0x%02X 0x%02X" when the negative reply holds status bytes; kNak carries
// them), "%s unknown mailbox type".
SnpOutcome ReceiveSnpReply(SerialPort& line, std::string_view port_name, Bytes* data,
                           ExchangeTimer* timer = nullptr);
// Receives an X-Response of exactly `total_length` bytes. A read reply gives exactly its data,
// which must be all that the request asked for (total_length - 15 bytes): a reply announcing
// fewer is kShortReply ("%s reply carries %zu of %zu data bytes"), never data padded with
// zeros. A write reply gives no data. Traces "%s BCC error" and
// "%s PLC error code=0x%02X 0x%02X". Nothing is acknowledged.
SnpOutcome ReceiveXReply(SerialPort& line, std::string_view port_name, std::size_t total_length,
                         Bytes* data, ExchangeTimer* timer = nullptr);

// Formats "<port name cut to 18 if 20+> <text>" and saves it to the trace.
void TracePortMessage(std::string_view port_name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace t35
