// SNP and SNP-X frames as bytes: control bytes, frame types and sizes, the layouts of the
// Attach, Mailbox, Text Buffer, X-Request and X-Response frames, the Mailbox request bodies,
// the block check code and the builders of every frame either side sends. The one place these
// layouts are written down: the driver, the PLC simulator and the tests all take them from
// here. Pure: no I/O, no state; every call may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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
// Type byte of the Attach Response the simulated PLC sends (the master does not interpret it).
inline constexpr std::uint8_t kFrameAttachResponse = 'R';

// Frame sizes. Every frame the master sends or receives fits the 512-byte frame buffer.
inline constexpr std::size_t kFrameBufferSize = 512;
inline constexpr std::size_t kAttachSize = 24;
inline constexpr std::size_t kMailboxSize = 40;
inline constexpr std::size_t kXRequestSize = 24;
inline constexpr std::size_t kTextOverhead = 8;        // Text Buffer = data + 8
inline constexpr std::size_t kXResponseOverhead = 15;  // X-Response = data + 15
inline constexpr std::size_t kShortReplyData = 6;      // data of a 0xD4 reply

// Attach and Attach Response layout. Only the Attach carries the fixed tail; the response
// carries the ID and the ETB. The BCC travels as two ASCII hex characters.
inline constexpr std::size_t kAttachSnpId = 2;
inline constexpr std::size_t kAttachTail = 10;
inline constexpr std::array<std::uint8_t, 8> kAttachTailBytes = {'0', 'A', '0', '0',
                                                                 '0', ' ', ' ', ' '};
inline constexpr std::size_t kAttachEtb = 18;
inline constexpr std::size_t kAttachBcc = 22;  // over bytes 0..21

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

// Mailbox bodies (bytes 18..33). A service request: packet 1 of 1, the service code, the
// segment selector, offset and length; a short write's data follow in the Mailbox.
using MbxBody = std::array<std::uint8_t, kMbxBodySize>;
inline constexpr std::uint8_t kBodyPacketNumber = 0x01;
inline constexpr std::uint8_t kBodyPacketCount = 0x01;
inline constexpr std::size_t kBodyService = 2;
inline constexpr std::size_t kBodySelector = 3;
inline constexpr std::size_t kBodyOffset = 4;
inline constexpr std::size_t kBodyLength = 6;
inline constexpr std::size_t kServiceRequestSize = 8;  // packet bytes to length
inline constexpr std::size_t kMbxWriteData = kMbxBody + kServiceRequestSize;  // 26
inline constexpr std::size_t kMbxWriteDataSize = 6;  // a short write carries at most this
// A long write (Mailbox type 0x80): 00 01, the data length, four zero bytes, then the service
// request; its data follow in a Text Buffer.
inline constexpr std::uint8_t kLongWritePacketNumber = 0x00;
inline constexpr std::size_t kLongWriteDataLength = 2;
inline constexpr std::size_t kLongWriteReserved = 4;  // zero bytes from here to the request
inline constexpr std::size_t kLongWriteRequest = 8;   // where its service request starts

// Service codes.
inline constexpr std::uint8_t kServiceReadMemory = 0x04;
inline constexpr std::uint8_t kServiceWriteMemory = 0x07;
inline constexpr std::uint8_t kServicePrivilege = 0x21;
inline constexpr std::uint8_t kPrivilegeLevel = 0xFF;  // in the selector's place

// Link parameters the master proposes while attaching: 16-bit values from body byte 4, then
// one byte. The PLC gives them their meaning.
inline constexpr std::size_t kLinkParameterAt = 4;
inline constexpr std::uint16_t kLinkParameters[] = {5000, 25000, 1000};
inline constexpr std::uint8_t kLinkParameterTail = 0x01;

// Text Buffer layout: the data, then ETB and 5 closing bytes (the last one the BCC).
inline constexpr std::size_t kTextData = 2;

// X-Request layout and codes.
inline constexpr std::size_t kXSnpId = 2;
inline constexpr std::size_t kXRequestCode = 10;
inline constexpr std::size_t kXSelector = 11;
inline constexpr std::size_t kXOffset = 12;
inline constexpr std::size_t kXLength = 14;
inline constexpr std::size_t kXInlineData = 16;
inline constexpr std::size_t kXInlineDataSize = 2;  // a short SNP-X write carries at most this
inline constexpr std::size_t kXEtb = 18;
inline constexpr std::size_t kXNextType = 19;
inline constexpr std::size_t kXNextLength = 20;
inline constexpr std::size_t kXBcc = 23;
inline constexpr std::uint8_t kXCodeAttach = 0x00;
inline constexpr std::uint8_t kXCodeRead = 0x01;
inline constexpr std::uint8_t kXCodeWrite = 0x02;

// X-Response layout and codes: the data, then ETB and 5 closing bytes (the last one the BCC).
inline constexpr std::size_t kXRespCode = 2;
inline constexpr std::size_t kXRespMajor = 5;
inline constexpr std::size_t kXRespMinor = 6;
inline constexpr std::size_t kXRespLength = 7;
inline constexpr std::size_t kXRespData = 9;
inline constexpr std::uint8_t kXReadReply = 0x81;
inline constexpr std::uint8_t kXWriteReply = 0x82;

// Little-endian 16-bit fields of frames.
constexpr void PutLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr std::uint16_t GetLe16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// The body of a read or short-write request (a short write's data go in at kMbxWriteData).
constexpr MbxBody ServiceBody(std::uint8_t service, std::uint8_t selector, std::uint16_t offset,
                              std::uint16_t length) {
  MbxBody body{};
  body[0] = kBodyPacketNumber;
  body[1] = kBodyPacketCount;
  body[kBodyService] = service;
  body[kBodySelector] = selector;
  PutLe16(&body[kBodyOffset], offset);
  PutLe16(&body[kBodyLength], length);
  return body;
}

// The body of a long write announcing `data_length` bytes of data in the Text Buffer.
constexpr MbxBody LongWriteBody(std::uint16_t data_length, std::uint8_t selector,
                                std::uint16_t offset, std::uint16_t length) {
  MbxBody body{};
  body[0] = kLongWritePacketNumber;
  body[1] = kBodyPacketCount;
  PutLe16(&body[kLongWriteDataLength], data_length);
  const MbxBody request = ServiceBody(kServiceWriteMemory, selector, offset, length);
  for (std::size_t i = 0; i < kServiceRequestSize; ++i) body[kLongWriteRequest + i] = request[i];
  return body;
}

// The bodies of the two Mailboxes that complete an SNP attachment.
inline constexpr MbxBody kLinkParameterBody = [] {
  MbxBody body{};
  body[0] = kBodyPacketNumber;
  body[1] = kBodyPacketCount;
  std::size_t at = kLinkParameterAt;
  for (std::uint16_t parameter : kLinkParameters) {
    PutLe16(&body[at], parameter);
    at += 2;
  }
  body[at] = kLinkParameterTail;
  return body;
}();
inline constexpr MbxBody kPrivilegeBody = ServiceBody(kServicePrivilege, kPrivilegeLevel, 0, 0);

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
// True when an Attach or Attach Response (24 bytes) carries the ASCII BCC of its bytes 0..21
// in bytes 22..23; false for a frame of another size.
bool CheckAttachBcc(std::span<const std::uint8_t> frame);

// Frames the master sends. Sequence numbers and BCCs are written by the sender (SealFrame).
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
// The two Mailboxes that complete an SNP attachment (sequence 0; the sender stamps and seals).
Bytes BuildLinkParameterRequest();
Bytes BuildPrivilegeRequest();

// Frames a PLC sends, sealed.
Bytes BuildAttachResponse(const SnpId& id);  // 24 bytes, ASCII BCC
// A 40-byte reply Mailbox from `source` (the destination of the request it answers) to the
// master: packet 1 of 1, the status bytes, up to 6 data bytes inline (more are cut), and the
// announcement of a following Text Buffer.
Bytes BuildReplyMailbox(std::uint8_t sequence, std::uint8_t type,
                        const std::array<std::uint8_t, 4>& source, std::uint8_t major,
                        std::uint8_t minor, std::span<const std::uint8_t> data,
                        std::uint8_t next_type = 0, std::uint16_t next_length = 0);
// An X-Response of data + 15 bytes; its length field holds the data's size, which must fit
// 16 bits.
Bytes BuildXResponse(std::uint8_t code, std::uint8_t major, std::uint8_t minor,
                     std::span<const std::uint8_t> data);

}  // namespace t35
