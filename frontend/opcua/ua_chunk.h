// The layout of a secure conversation chunk (OPN, CLO, MSG) and the rule of its sequence
// numbers.
//
//   message header (8)  secure channel id (UInt32)  security header  | secured part
//   security header: OPN  asymmetric: SecurityPolicyUri (String), SenderCertificate
//                         (ByteString), ReceiverCertificateThumbprint (ByteString)
//                    CLO, MSG  symmetric: TokenId (UInt32)
//   secured part: sequence header (SequenceNumber UInt32, RequestId UInt32), the body's bytes,
//                 then what the security policy adds (padding, signature); a policy that
//                 encrypts encrypts the secured part.
// Decoders are pure and bounded. Threads: plain functions and values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_transport.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

inline constexpr std::size_t kSecureChannelIdSize = 4;
inline constexpr std::size_t kSymmetricHeaderSize = 4;
inline constexpr std::size_t kSequenceHeaderSize = 8;

struct AsymmetricSecurityHeader {
  std::string security_policy_uri;
  std::string sender_certificate;
  std::string receiver_certificate_thumbprint;
};

struct SequenceHeader {
  std::uint32_t sequence_number = 0;
  std::uint32_t request_id = 0;
};

// The clear headers of one chunk.
struct ChunkHeaders {
  MessageHeader header;
  std::uint32_t secure_channel_id = 0;
  AsymmetricSecurityHeader asymmetric;  // OPN only
  std::uint32_t token_id = 0;           // CLO and MSG only
  // Where the secured part starts (the sequence header, when nothing is encrypted).
  std::size_t secured_offset = 0;
};

// True for the message types that travel as secure conversation chunks (OPN, CLO, MSG).
bool IsSecureConversation(MessageType type);
// OPN uses the asymmetric security header, CLO and MSG the symmetric one.
inline bool IsAsymmetric(MessageType type) { return type == MessageType::kOpenSecureChannel; }

// Decodes the clear headers of the whole chunk `chunk` (its size is the header's size).
//   kGood
//   kBadTcpMessageTypeInvalid  not a secure conversation message
//   kBadDecodingError          truncated, or a size field that is not the chunk's size
StatusCode DecodeChunkHeaders(std::span<const std::uint8_t> chunk, ChunkHeaders* headers);
// kBadDecodingError when fewer than 8 bytes.
StatusCode DecodeSequenceHeader(std::span<const std::uint8_t> bytes, SequenceHeader* sequence);

// Writes the clear headers (the size as given; patch it once the chunk is complete) and the
// sequence header; `headers.secured_offset` is ignored.
void EncodeChunkStart(BinaryWriter& w, const ChunkHeaders& headers, const SequenceHeader& sequence);

// Sequence numbers increase by 1 for every chunk. They wrap only past 4294966271 (UInt32 max
// - 1024), and the first number after the wrap is below 1024.
inline constexpr std::uint32_t kSequenceWrapAbove = 4294966271u;
inline constexpr std::uint32_t kSequenceWrapBelow = 1024;
// Whether `next` may follow `last`.
bool IsNextSequenceNumber(std::uint32_t last, std::uint32_t next);
// The number we send after `last` (1 after a wrap).
std::uint32_t NextSequenceNumber(std::uint32_t last);

}  // namespace t35::ua
