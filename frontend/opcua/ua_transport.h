// The opc.tcp connection protocol: the 8-byte header every message and chunk starts with, and
// the messages that set up a connection (Hello, Acknowledge, Error; a ReverseHello is known but
// refused by a server), with their encoding and the negotiation of the buffer sizes and limits.
//
// Header layout: MessageType (3 ASCII bytes), ChunkType (1 byte), MessageSize (UInt32, the
// whole chunk including these 8 bytes).
// Decoders are pure and bounded: they read only the bytes given, check every field, and answer
// a StatusCode (kGood or the error a server sends in its Error message).
// Threads: plain functions and values, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

enum class MessageType : std::uint8_t {
  kHello,
  kAcknowledge,
  kError,
  kReverseHello,
  kOpenSecureChannel,
  kCloseSecureChannel,
  kMessage,
};

// The chunk types: the final chunk of a message, an intermediate one, and an abort.
inline constexpr std::uint8_t kChunkFinal = 'F';
inline constexpr std::uint8_t kChunkIntermediate = 'C';
inline constexpr std::uint8_t kChunkAbort = 'A';

inline constexpr std::size_t kMessageHeaderSize = 8;
// The smallest buffer either side may announce, and the longest endpoint URL or reason text.
inline constexpr std::uint32_t kMinBufferSize = 8192;
inline constexpr std::size_t kMaxUrlLength = 4096;

struct MessageHeader {
  MessageType type = MessageType::kHello;
  std::uint8_t chunk_type = kChunkFinal;
  std::uint32_t size = 0;
};

// The 3-byte wire tag of a message type ("HEL", "MSG", ...).
const char* MessageTypeTag(MessageType type);

// Decodes the header from the first kMessageHeaderSize bytes of `bytes`.
//   kGood
//   kBadDecodingError          fewer than 8 bytes, or a size below 8
//   kBadTcpMessageTypeInvalid  an unknown message type, an unknown chunk type, or a chunk type
//                              other than 'F' on a message that is never split (everything but
//                              MSG)
StatusCode DecodeMessageHeader(std::span<const std::uint8_t> bytes, MessageHeader* header);
void EncodeMessageHeader(BinaryWriter& w, const MessageHeader& header);

struct Hello {
  std::uint32_t protocol_version = kProtocolVersion;
  std::uint32_t receive_buffer_size = 0;
  std::uint32_t send_buffer_size = 0;
  std::uint32_t max_message_size = 0;  // 0: no limit
  std::uint32_t max_chunk_count = 0;   // 0: no limit
  std::string endpoint_url;
};

struct Acknowledge {
  std::uint32_t protocol_version = kProtocolVersion;
  std::uint32_t receive_buffer_size = 0;
  std::uint32_t send_buffer_size = 0;
  std::uint32_t max_message_size = 0;
  std::uint32_t max_chunk_count = 0;
};

struct ErrorMessage {
  StatusCode error = 0;
  std::string reason;
};

// The decoders take the message body (the bytes after the 8-byte header) and require it to be
// consumed exactly.
//   kGood
//   kBadDecodingError               truncated, or bytes left over
//   kBadProtocolVersionUnsupported  a protocol version other than 0
//   kBadTcpMessageTooLarge          a buffer size below 8192 (our chunks could not be taken)
//   kBadTcpEndpointUrlInvalid       an endpoint URL longer than 4096 bytes
StatusCode DecodeHello(std::span<const std::uint8_t> body, Hello* hello);
// As DecodeHello for the sizes; Error: a reason longer than 4096 bytes is kBadDecodingError.
StatusCode DecodeAcknowledge(std::span<const std::uint8_t> body, Acknowledge* ack);
StatusCode DecodeErrorMessage(std::span<const std::uint8_t> body, ErrorMessage* error);

// Whole messages, header included.
std::vector<std::uint8_t> EncodeHello(const Hello& hello);
std::vector<std::uint8_t> EncodeAcknowledge(const Acknowledge& ack);
// A reason longer than 4096 bytes is cut there (on a UTF-8 character boundary).
std::vector<std::uint8_t> EncodeErrorMessage(const ErrorMessage& error);

// What both sides agreed on, from the server's side.
struct TransportLimits {
  std::uint32_t receive_buffer_size = kMinBufferSize;  // the largest chunk we accept
  std::uint32_t send_buffer_size = kMinBufferSize;     // the largest chunk we send
  std::uint32_t max_message_size = 0;                  // 0: no limit
  std::uint32_t max_chunk_count = 0;                   // 0: no limit
};

// Our receive buffer = min(client's send buffer, our max chunk size), our send buffer =
// min(client's receive buffer, our max chunk size), neither below 8192 (our max chunk size is
// taken as 8192 when set lower). Max message size and chunk count: the smaller nonzero of the
// client's and ours (0 when both are 0); they bound messages in both directions, and the
// Acknowledge announces them so that the client keeps its requests within what we take.
// `hello` must have been accepted by DecodeHello.
TransportLimits Negotiate(const Hello& hello, const ServerLimits& limits);
Acknowledge MakeAcknowledge(const TransportLimits& limits);

}  // namespace t35::ua
