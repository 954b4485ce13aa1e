// SNP and SNP-X frames: layouts, the block check code, and the reception of frames from a
// serial line one byte at a time. No state between calls; a call uses the port it is given
// and must run under that port's exchange lock. The line calls take an optional
// ExchangeTimer: with it, every single-byte read waits what the timer allows (and the timer
// learns what was sent and awaited); without it, the port's read timeout alone bounds a read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/serial_port.h"
#include "server/snp/exchange_timer.h"

namespace t35 {

using Bytes = std::vector<std::uint8_t>;

// Control bytes.
inline constexpr std::uint8_t kEsc = 0x1B;  // first byte of every frame
inline constexpr std::uint8_t kEtb = 0x17;  // end-of-block marker inside every frame
inline constexpr std::uint8_t kAck = 0x06;  // PLC before an SNP reply; we answer 06 00
inline constexpr std::array<std::uint8_t, 2> kAckReply = {kAck, 0x00};

// Frame types (byte 1), also the next-frame marker.
inline constexpr std::uint8_t kFrameAttach = 'A';
inline constexpr std::uint8_t kFrameMailbox = 'M';
inline constexpr std::uint8_t kFrameText = 'T';
inline constexpr std::uint8_t kFrameX = 'X';

// Frame sizes. Every frame, sent or received, fits the 512-byte frame buffer.
inline constexpr std::size_t kFrameBufferSize = 512;
inline constexpr std::size_t kAttachSize = 24;
inline constexpr std::size_t kMailboxSize = 40;
inline constexpr std::size_t kXRequestSize = 24;
inline constexpr std::size_t kTextOverhead = 8;        // Text Buffer = data + 8
inline constexpr std::size_t kXResponseOverhead = 15;  // X-Response = data + 15
inline constexpr std::size_t kShortReplyData = 6;      // data of a 0xD4 reply

// Mailbox layout.
inline constexpr std::size_t kMbxSequence = 8;
inline constexpr std::size_t kMbxType = 9;
inline constexpr std::size_t kMbxSource = 10;
inline constexpr std::size_t kMbxDestination = 14;
inline constexpr std::size_t kMbxBody = 18;  // 16 bytes of request or reply body
inline constexpr std::size_t kMbxBodySize = 16;
inline constexpr std::size_t kMbxReplyMajor = 20;  // PLC status of a reply: why a 0xD1 refused
inline constexpr std::size_t kMbxReplyMinor = 21;
inline constexpr std::size_t kMbxReplyData = 22;  // 6 data bytes of a 0xD4 reply
inline constexpr std::size_t kMbxEtb = 34;
inline constexpr std::size_t kMbxNextType = 35;
inline constexpr std::size_t kMbxNextLength = 36;  // total length of the following Text Buffer
inline constexpr std::size_t kMbxBcc = 39;

// Mailbox types.
inline constexpr std::uint8_t kMbxRequest = 0xC0;  // request complete in this frame
inline constexpr std::uint8_t kMbxRequestTextFollows = 0x80;
inline constexpr std::uint8_t kMbxReplyShort = 0xD4;  // up to 6 data bytes inline
inline constexpr std::uint8_t kMbxReplyTextFollows = 0x94;
inline constexpr std::uint8_t kMbxNegative = 0xD1;

inline constexpr std::array<std::uint8_t, 4> kMbxSourceAddress = {0x10, 0x3A, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> kMbxServiceDestination = {0x10, 0x0A, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> kMbxLinkDestination = {0x10, 0x3E, 0x00, 0x00};

// X-Request layout and codes.
inline constexpr std::size_t kXSnpId = 2;
inline constexpr std::size_t kXRequestCode = 10;
inline constexpr std::size_t kXSelector = 11;
inline constexpr std::size_t kXOffset = 12;
inline constexpr std::size_t kXLength = 14;
inline constexpr std::size_t kXInlineData = 16;
inline constexpr std::size_t kXEtb = 18;
inline constexpr std::size_t kXNextType = 19;
inline constexpr std::size_t kXNextLength = 20;
inline constexpr std::size_t kXBcc = 23;
inline constexpr std::uint8_t kXCodeAttach = 0x00;
inline constexpr std::uint8_t kXCodeRead = 0x01;
inline constexpr std::uint8_t kXCodeWrite = 0x02;

// X-Response layout and codes.
inline constexpr std::size_t kXRespCode = 2;
inline constexpr std::size_t kXRespMajor = 5;
inline constexpr std::size_t kXRespMinor = 6;
inline constexpr std::size_t kXRespLength = 7;
inline constexpr std::size_t kXRespData = 9;
inline constexpr std::uint8_t kXReadReply = 0x81;
inline constexpr std::uint8_t kXWriteReply = 0x82;

// Little-endian 16-bit fields of frames.
inline void PutLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetLe16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The SNP ID as sent: the first 8 characters, zero-padded. A longer ID would be cut to the
// name of another PLC, so callers that take an ID from a user refuse one beyond kSnpIdLength.
inline constexpr std::size_t kSnpIdLength = 8;
using SnpId = std::array<std::uint8_t, kSnpIdLength>;
SnpId MakeSnpId(std::string_view id);
inline constexpr SnpId kBroadcastSnpId = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Block check code: acc = rotl8(acc ^ b) over the bytes, from 0.
std::uint8_t Bcc(std::span<const std::uint8_t> bytes);
// The BCC as two upper-case hex characters, high nibble first (Attach frames).
std::array<std::uint8_t, 2> AsciiBcc(std::span<const std::uint8_t> bytes);
// Writes the raw BCC of all bytes but the last into the last byte.
void SealFrame(std::span<std::uint8_t> frame);
// True when the last byte is the raw BCC of the others.
bool CheckBcc(std::span<const std::uint8_t> frame);

// Frame builders. Sequence numbers and BCCs are written by the sender (SealFrame).
Bytes BuildAttach(const SnpId& id);  // 24 bytes, ASCII BCC already in place
// A 40-byte Mailbox with the standard source address.
Bytes BuildMailbox(std::uint8_t type, const std::array<std::uint8_t, 4>& destination,
                   std::span<const std::uint8_t> body, std::uint8_t next_type = 0,
                   std::uint16_t next_length = 0);
Bytes BuildTextBuffer(std::span<const std::uint8_t> data);  // data + 8 bytes, sealed
Bytes BuildXRequest(const SnpId& id, std::uint8_t code, std::uint8_t selector, std::uint16_t offset,
                    std::uint16_t length, std::uint16_t inline_data = 0, std::uint8_t next_type = 0,
                    std::uint16_t next_length = 0);
Bytes BuildXAttach();  // broadcast X-Attach, sealed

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
