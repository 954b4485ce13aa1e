/*
 * Reads and writes the clear headers and the sequence header of a secure conversation chunk, and
 * decides which sequence number may follow another. A receiver calls DecodeChunkHeaders first,
 * opens the secured part from the offset it reports, then calls DecodeSequenceHeader on the plain
 * bytes. No state is kept between calls, and the decoders write their output only on success.
 */
#include "frontend/opcua/ua_chunk.h"

#include "frontend/opcua/ua_status.h"

namespace t35::ua {

bool IsSecureConversation(MessageType type) {
  return type == MessageType::kOpenSecureChannel || type == MessageType::kCloseSecureChannel ||
         type == MessageType::kMessage;
}

StatusCode DecodeChunkHeaders(std::span<const std::uint8_t> chunk, ChunkHeaders* headers) {
  ChunkHeaders h;
  if (const StatusCode s = DecodeMessageHeader(chunk, &h.header); s != kGood) return s;
  if (!IsSecureConversation(h.header.type)) return kBadTcpMessageTypeInvalid;
  if (h.header.size != chunk.size()) return kBadDecodingError;
  // A string of the header cannot be longer than the chunk that holds it.
  DecodeLimits limits;
  limits.max_string_length = static_cast<std::uint32_t>(chunk.size());
  BinaryReader r(chunk.subspan(kMessageHeaderSize), limits);
  r.Read(h.secure_channel_id);
  if (IsAsymmetric(h.header.type)) {
    r.Read(h.asymmetric.security_policy_uri);
    r.Read(h.asymmetric.sender_certificate);
    r.Read(h.asymmetric.receiver_certificate_thumbprint);
  } else {
    r.Read(h.token_id);
  }
  // One check after the reads covers a field cut off in any of them.
  if (!r.ok()) return kBadDecodingError;
  // The reader began after the message header, so those 8 bytes are added back: a MSG gives 8 + 4
  // + 4 = 16.
  h.secured_offset = kMessageHeaderSize + r.position();
  *headers = std::move(h);
  return kGood;
}

StatusCode DecodeSequenceHeader(std::span<const std::uint8_t> bytes, SequenceHeader* sequence) {
  BinaryReader r(bytes);
  SequenceHeader s;
  r.Read(s.sequence_number);
  r.Read(s.request_id);
  if (!r.ok()) return kBadDecodingError;
  *sequence = s;
  return kGood;
}

void EncodeChunkStart(BinaryWriter& w, const ChunkHeaders& headers,
                      const SequenceHeader& sequence) {
  EncodeMessageHeader(w, headers.header);
  w.Write(headers.secure_channel_id);
  if (IsAsymmetric(headers.header.type)) {
    w.Write(headers.asymmetric.security_policy_uri);
    w.Write(headers.asymmetric.sender_certificate);
    w.Write(headers.asymmetric.receiver_certificate_thumbprint);
  } else {
    w.Write(headers.token_id);
  }
  w.Write(sequence.sequence_number);
  w.Write(sequence.request_id);
}

bool IsNextSequenceNumber(std::uint32_t last, std::uint32_t next) {
  // Past the bound a sender may go on or wrap. For last = 4294967295, last + 1 overflows to 0,
  // which is below 1024 as well.
  if (last > kSequenceWrapAbove) return next == last + 1 || next < kSequenceWrapBelow;
  return next == last + 1;
}

std::uint32_t NextSequenceNumber(std::uint32_t last) {
  return last > kSequenceWrapAbove ? 1 : last + 1;
}

}  // namespace t35::ua
