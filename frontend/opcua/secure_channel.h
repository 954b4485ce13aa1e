// One connection's secure channel as a state machine without sockets: it takes the bytes the
// client sent and the responses of the services, and says what to send, which requests to
// hand to the services, and when to close.
//
//   awaiting Hello  the first message must be HEL (else ERR BadTcpMessageTypeInvalid); it is
//                   answered with ACK and the negotiated limits.
//   awaiting Open   OPN (Issue) with the asymmetric header of an offered policy (today None:
//                   its URI, no certificate, no thumbprint; else BadSecurityPolicyRejected)
//                   and the policy's security mode (else BadSecurityModeRejected) opens the
//                   channel: our channel id, token 1, created now, the requested lifetime
//                   clamped to the server's min/max token lifetime, an empty nonce.
//   open            MSG chunks must carry our channel id (BadSecureChannelIdInvalid) and a
//                   valid token (BadSecureChannelTokenUnknown); their sequence numbers go up
//                   by one (wrapping only at the top, see ua_chunk.h), else
//                   BadSequenceNumberInvalid. Whole requests go to the services; a request
//                   over the limits is answered with a ServiceFault BadRequestTooLarge.
//                   OPN (Renew) gives a new token; the old one stays valid until the client
//                   uses the new one or the old one expires. CLO closes without an answer.
// Every failure sends ERR with its StatusCode and a reason, then closes. The client must send
// HEL within 10 s of connecting and OPN within 10 s of its HEL; the channel closes (ERR
// BadTimeout) when the newest token is older than 1.25 times its lifetime.
// Our chunks take one sequence-number counter per channel, one number per chunk, and the
// request id of the request they answer.
//
// Threads: one SecureChannel per connection, used by one thread (the network thread). The
// clock is read for token times and deadlines (SteadyMs) and timestamps (Now).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/opcua/chunk_framer.h"
#include "frontend/opcua/message_assembler.h"
#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_transport.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"

namespace t35::ua {

// What one call asks of the connection, in this order: write `send`, hand `requests` to the
// services, then (when `close`) close the connection once the writes are done.
struct ChannelOutput {
  struct Request {
    std::uint32_t request_id = 0;
    std::vector<std::uint8_t> body;  // starts at the request's encoding NodeId
  };
  std::vector<std::vector<std::uint8_t>> send;
  std::vector<Request> requests;
  bool close = false;
  // Why it closes: kGood for a CloseSecureChannel, else the error sent. `reason` says it for
  // the log.
  StatusCode close_status = 0;
  std::string reason;
};

class SecureChannel {
 public:
  enum class State { kAwaitingHello, kAwaitingOpen, kOpen, kClosed };

  static constexpr std::int64_t kHelloTimeoutMs = 10000;
  static constexpr std::int64_t kOpenTimeoutMs = 10000;

  // `channel_id` (not 0) is what an Issue gives; `clock` must outlive the channel. The Hello
  // time-out runs from now.
  SecureChannel(std::uint32_t channel_id, const ServerLimits& limits, Clock& clock);

  // Bytes received, in order. Every whole message in them is handled; the first failure closes
  // the channel and the rest is ignored. Nothing happens once closed.
  void OnReceive(std::span<const std::uint8_t> data, ChannelOutput* out);
  // The response body to request `request_id` (it starts at the response's encoding NodeId):
  // its MSG chunks within the client's receive buffer and limits; when it does not fit them, a
  // ServiceFault BadResponseTooLarge with the response's request handle instead. Nothing once
  // closed.
  void Respond(std::uint32_t request_id, std::span<const std::uint8_t> body, ChannelOutput* out);
  // Closes the channel when its Hello or Open is late or its token expired (ERR BadTimeout).
  void OnTimer(ChannelOutput* out);
  // Closes the channel because the server stops or the connection failed: nothing is sent.
  void Close() { state_ = State::kClosed; }

  // When OnTimer next has something to do (the clock's SteadyMs); max when never.
  std::int64_t deadline_ms() const;
  State state() const { return state_; }
  std::uint32_t channel_id() const { return channel_id_; }
  // True once an Issue was answered: the services may know the channel.
  bool issued() const { return issued_; }
  const std::string& endpoint_url() const { return endpoint_url_; }
  std::string_view security_policy_uri() const;
  std::uint32_t security_mode() const;
  const TransportLimits& limits() const { return transport_; }

 private:
  struct Token {
    std::uint32_t id = 0;
    std::int64_t expires_ms = 0;
  };

  void HandleChunk(std::span<std::uint8_t> chunk, ChannelOutput* out);
  void HandleHello(std::span<const std::uint8_t> chunk, ChannelOutput* out);
  void HandleOpen(std::span<std::uint8_t> chunk, ChannelOutput* out);
  void HandleSymmetric(std::span<std::uint8_t> chunk, ChannelOutput* out);
  void HandleAssembled(AssembledMessage message, ChannelOutput* out);
  // Checks the token of a CLO or MSG chunk; switches to a renewed token on its first use.
  StatusCode UseToken(std::uint32_t token_id);
  StatusCode CheckSequence(std::uint32_t sequence_number);
  void SendFault(std::uint32_t request_id, std::uint32_t request_handle, StatusCode status,
                 ChannelOutput* out);
  void SendChunks(const ChunkHeaders& headers, std::uint32_t request_id,
                  std::span<const std::uint8_t> body, ChannelOutput* out);
  void Fail(StatusCode status, std::string reason, ChannelOutput* out);

  const std::uint32_t channel_id_;
  const ServerLimits limits_;
  Clock& clock_;
  State state_ = State::kAwaitingHello;
  std::int64_t phase_deadline_ms_;  // Hello, then Open
  ChunkFramer framer_;
  TransportLimits transport_;
  std::optional<MessageAssembler> assembler_;
  std::string endpoint_url_;
  std::shared_ptr<const SecurityPolicy> policy_;
  bool issued_ = false;
  Token current_;
  std::optional<Token> previous_;    // valid until the client uses current_ or it expires
  std::uint32_t send_token_id_ = 0;  // the newest token the client has used
  std::uint32_t last_received_sequence_ = 0;
  std::uint32_t last_sent_sequence_ = 0;
};

}  // namespace t35::ua
