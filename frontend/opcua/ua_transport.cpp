/*
 * Turns connection messages into bytes and back, and settles the limits of a connection. Received
 * bytes go first through DecodeMessageHeader, whose type tells which body decoder takes the bytes
 * after the header. Body decoders read all fields, let Finish judge the framing, then check the
 * terms where there are any, and fill the output only on success. Encoders build the whole message
 * and patch its size in last. Negotiate takes an accepted Hello, and its result feeds
 * MakeAcknowledge.
 */
#include "frontend/opcua/ua_transport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// The tags are C strings with a terminating zero; only these three characters are compared or
// written.
constexpr std::size_t kTagLength = 3;

struct TypeTag {
  MessageType type;
  const char* tag;  // kTagLength characters
  // Only MSG carries a message over several chunks.
  bool may_split;
};

// The last row doubles as TagOf's fallback, so a new type belongs before MSG.
constexpr std::array<TypeTag, 7> kTypeTags = {{
    {MessageType::kHello, "HEL", false},
    {MessageType::kAcknowledge, "ACK", false},
    {MessageType::kError, "ERR", false},
    {MessageType::kReverseHello, "RHE", false},
    {MessageType::kOpenSecureChannel, "OPN", false},
    {MessageType::kCloseSecureChannel, "CLO", false},
    {MessageType::kMessage, "MSG", true},
}};

// A type without a row gets the MSG entry, so the reference is valid for any argument.
const TypeTag& TagOf(MessageType type) {
  for (const auto& t : kTypeTags) {
    if (t.type == type) return t;
  }
  return kTypeTags.back();
}

// The reader's limits for a connection message: its one string is at most 4096 bytes.
DecodeLimits UrlLimits() {
  // Strings may reach 4096 bytes; arrays are held to zero because these bodies have none.
  DecodeLimits limits;
  limits.max_string_length = static_cast<std::uint32_t>(kMaxUrlLength);
  limits.max_array_length = 0;
  return limits;
}

// Maps the reader's failure onto what the connection protocol answers, and requires the body
// to be used up.
StatusCode Finish(const BinaryReader& r, StatusCode too_long) {
  // This test must precede the general one: a limit failure also makes ok() false, and an overlong
  // URL would otherwise be reported as a plain decoding error.
  if (r.status() == kBadEncodingLimitsExceeded) return too_long;
  if (!r.ok()) return kBadDecodingError;
  if (r.remaining() != 0) return kBadDecodingError;
  return kGood;
}

// The protocol version and buffer terms that Hello and Acknowledge both carry, in wire order.
template <typename Terms>
void ReadTerms(BinaryReader& r, Terms& t) {
  r.Read(t.protocol_version);
  r.Read(t.receive_buffer_size);
  r.Read(t.send_buffer_size);
  r.Read(t.max_message_size);
  r.Read(t.max_chunk_count);
}

// Must keep the field order of ReadTerms. The five UInt32 values take 20 bytes, so in a Hello the
// URL's length prefix starts at body offset 20.
template <typename Terms>
void WriteTerms(BinaryWriter& w, const Terms& t) {
  w.Write(t.protocol_version);
  w.Write(t.receive_buffer_size);
  w.Write(t.send_buffer_size);
  w.Write(t.max_message_size);
  w.Write(t.max_chunk_count);
}

// Call it only after Finish has returned kGood, since values from a failed read are unspecified.
template <typename Terms>
StatusCode CheckTerms(const Terms& t) {
  if (t.protocol_version != kProtocolVersion) return kBadProtocolVersionUnsupported;
  if (t.receive_buffer_size < kMinBufferSize || t.send_buffer_size < kMinBufferSize) {
    return kBadTcpMessageTooLarge;
  }
  return kGood;
}

// Writes `body` behind a header of `type` ('F') whose size is patched in at the end.
template <typename WriteBody>
std::vector<std::uint8_t> WholeMessage(MessageType type, WriteBody write_body) {
  std::vector<std::uint8_t> out;
  BinaryWriter w(&out);
  EncodeMessageHeader(w, MessageHeader{type, kChunkFinal, 0});
  write_body(w);
  // Offset 4 skips the three tag bytes and the chunk type. The size counts the header too: a Hello
  // with a 13-byte URL has 8 + 20 + 4 + 13 = 45 bytes.
  w.PatchUInt32(4, static_cast<std::uint32_t>(out.size()));
  return out;
}

// Zero means no limit, so a plain minimum would let it win over a real one. 0 and 7 give 7, 5 and
// 3 give 3, and 0 and 0 stay 0.
std::uint32_t SmallerNonzero(std::uint32_t a, std::uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

const char* MessageTypeTag(MessageType type) { return TagOf(type).tag; }

// The size is not compared with the bytes given, so eight bytes announcing a 100-byte chunk are
// accepted. On failure `header` is left untouched.
StatusCode DecodeMessageHeader(std::span<const std::uint8_t> bytes, MessageHeader* header) {
  if (bytes.size() < kMessageHeaderSize) return kBadDecodingError;
  const TypeTag* found = nullptr;
  for (const auto& t : kTypeTags) {
    if (std::memcmp(bytes.data(), t.tag, kTagLength) == 0) found = &t;
  }
  if (found == nullptr) return kBadTcpMessageTypeInvalid;
  const std::uint8_t chunk_type = bytes[3];
  if (chunk_type != kChunkFinal &&
      (!found->may_split || (chunk_type != kChunkIntermediate && chunk_type != kChunkAbort))) {
    return kBadTcpMessageTypeInvalid;
  }
  // Little-endian. Each byte is widened to unsigned before shifting, as a top byte of 0x80 or more
  // would otherwise be shifted into the sign bit of an int.
  const std::uint32_t size =
      static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
      static_cast<std::uint32_t>(bytes[6]) << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
  if (size < kMessageHeaderSize) return kBadDecodingError;
  header->type = found->type;
  header->chunk_type = chunk_type;
  header->size = size;
  return kGood;
}

void EncodeMessageHeader(BinaryWriter& w, const MessageHeader& header) {
  const char* tag = TagOf(header.type).tag;
  for (std::size_t i = 0; i < kTagLength; ++i) w.Write(static_cast<std::uint8_t>(tag[i]));
  w.Write(header.chunk_type);
  w.Write(header.size);
}

StatusCode DecodeHello(std::span<const std::uint8_t> body, Hello* hello) {
  BinaryReader r(body, UrlLimits());
  Hello h;
  ReadTerms(r, h);
  r.Read(h.endpoint_url);
  // Framing is judged before content, so a truncated Hello with a wrong version answers
  // kBadDecodingError.
  if (const StatusCode s = Finish(r, kBadTcpEndpointUrlInvalid); s != kGood) return s;
  if (const StatusCode s = CheckTerms(h); s != kGood) return s;
  *hello = std::move(h);
  return kGood;
}

StatusCode DecodeAcknowledge(std::span<const std::uint8_t> body, Acknowledge* ack) {
  BinaryReader r(body, UrlLimits());
  Acknowledge a;
  ReadTerms(r, a);
  if (const StatusCode s = Finish(r, kBadDecodingError); s != kGood) return s;
  if (const StatusCode s = CheckTerms(a); s != kGood) return s;
  *ack = a;
  return kGood;
}

StatusCode DecodeErrorMessage(std::span<const std::uint8_t> body, ErrorMessage* error) {
  BinaryReader r(body, UrlLimits());
  ErrorMessage e;
  r.Read(e.error);
  r.Read(e.reason);
  if (const StatusCode s = Finish(r, kBadDecodingError); s != kGood) return s;
  *error = std::move(e);
  return kGood;
}

std::vector<std::uint8_t> EncodeHello(const Hello& hello) {
  return WholeMessage(MessageType::kHello, [&](BinaryWriter& w) {
    WriteTerms(w, hello);
    w.Write(hello.endpoint_url);
  });
}

std::vector<std::uint8_t> EncodeAcknowledge(const Acknowledge& ack) {
  return WholeMessage(MessageType::kAcknowledge, [&](BinaryWriter& w) { WriteTerms(w, ack); });
}

std::vector<std::uint8_t> EncodeErrorMessage(const ErrorMessage& error) {
  std::string_view reason = error.reason;
  if (reason.size() > kMaxUrlLength) {
    // reason[cut] is the first byte dropped, and exists because the text is longer than the limit.
    // If a two-byte character occupies offsets 4095 and 4096, the cut moves from 4096 to 4095 and
    // the whole character goes.
    std::size_t cut = kMaxUrlLength;
    // Back off over UTF-8 continuation bytes so that the text stays valid.
    while (cut > 0 && (static_cast<std::uint8_t>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason = reason.substr(0, cut);
  }
  return WholeMessage(MessageType::kError, [&](BinaryWriter& w) {
    w.Write(error.error);
    w.Write(reason);
  });
}

TransportLimits Negotiate(const Hello& hello, const ServerLimits& limits) {
  const std::uint32_t ours = std::max(limits.max_chunk_size, kMinBufferSize);
  TransportLimits t;
  // Directions cross: what the client sends is what we receive. With client send 16384, client
  // receive 8192 and ours 65536, we receive up to 16384 and send up to 8192.
  t.receive_buffer_size = std::max(std::min(hello.send_buffer_size, ours), kMinBufferSize);
  t.send_buffer_size = std::max(std::min(hello.receive_buffer_size, ours), kMinBufferSize);
  t.max_message_size = SmallerNonzero(hello.max_message_size, limits.max_message_size);
  t.max_chunk_count = SmallerNonzero(hello.max_chunk_count, limits.max_chunk_count);
  return t;
}

// The protocol version keeps its default, kProtocolVersion, and the buffer sizes stay as seen from
// the server.
Acknowledge MakeAcknowledge(const TransportLimits& limits) {
  Acknowledge a;
  a.receive_buffer_size = limits.receive_buffer_size;
  a.send_buffer_size = limits.send_buffer_size;
  a.max_message_size = limits.max_message_size;
  a.max_chunk_count = limits.max_chunk_count;
  return a;
}

}  // namespace t35::ua
