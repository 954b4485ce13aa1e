// For tests and fuzz targets of the channel layer: the client's side of the connection
// protocol under SecurityPolicy None. It writes the messages a client sends (HEL, OPN, MSG,
// CLO), keeping its own sequence numbers, and reads what a server sends back, gathering MSG
// chunks into whole responses.
// Threads: one client per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/opcua/chunk_framer.h"
#include "frontend/opcua/message_assembler.h"
#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_transport.h"

namespace t35::ua::testing {

using Bytes = std::vector<std::uint8_t>;

// One whole message from the server: the ACK, an ERR, an OPN response or a MSG response
// (gathered from its chunks).
struct ServerMessage {
  MessageType type = MessageType::kError;
  Acknowledge ack;
  ErrorMessage error;
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;
  std::uint32_t request_id = 0;
  std::vector<std::uint32_t> sequence_numbers;  // one per chunk
  std::size_t chunk_count = 0;
  std::size_t largest_chunk = 0;
  Bytes body;                      // a response body, from its encoding NodeId
  OpenSecureChannelResponse open;  // for OPN
  StatusCode service_result = 0;   // a ServiceFault's result, else kGood
  std::uint32_t request_handle = 0;
};

class TestClient {
 public:
  std::uint32_t receive_buffer = 65536;
  std::uint32_t send_buffer = 65536;
  std::uint32_t max_message_size = 0;
  std::uint32_t max_chunk_count = 0;
  std::string endpoint_url = "opc.tcp://127.0.0.1:4840";
  std::string policy_uri = std::string(kSecurityPolicyNoneUri);
  std::uint32_t security_mode = kMessageSecurityModeNone;

  // What the client knows of the channel (set from the server's OPN response by Read).
  std::uint32_t channel_id = 0;
  std::uint32_t token_id = 0;
  std::uint32_t sequence = 50;  // the last sequence number sent
  std::uint32_t request_id = 0;

  Bytes Hello() const;
  // An OpenSecureChannel request (Issue or Renew) on `channel_id`.
  Bytes Open(std::uint32_t request_type, std::uint32_t lifetime_ms,
             std::uint32_t request_handle = 1);
  // A request body split into MSG chunks of at most `send_buffer` bytes.
  Bytes Message(std::span<const std::uint8_t> body);
  Bytes Close();
  // Any body as chunks of `type` with the client's channel, token and sequence numbers.
  Bytes Chunks(MessageType type, std::span<const std::uint8_t> body);

  // Feeds server bytes; each whole message read is appended to `messages`. False when the
  // bytes are malformed (the reason in `error`).
  bool Read(std::span<const std::uint8_t> bytes, std::vector<ServerMessage>* messages);
  std::string error;

 private:
  ChunkFramer framer_{1u << 24};
  MessageAssembler assembler_{0, 0};
  std::optional<ServerMessage> partial_;
};

// A request body: the encoding NodeId of a ReadRequest, a RequestHeader with `handle`, and
// `extra` bytes of filler (what a service would not decode; the channel does not care).
Bytes RequestBody(std::uint32_t handle, std::size_t extra = 0);
// A response body: a ServiceFault's encoding and header with `handle` and Good, then `extra`
// bytes of filler.
Bytes ResponseBody(std::uint32_t handle, std::size_t extra = 0);

}  // namespace t35::ua::testing
