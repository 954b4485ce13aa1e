/*
 * Runs the server side of one OPC UA secure channel as a state machine that does no socket I/O:
 * bytes enter through OnReceive, while data to send, completed requests and the order to close are
 * left in a ChannelOutput. Hello and OpenSecureChannel move the state from kAwaitingHello through
 * kAwaitingOpen to kOpen; after that, chunks pass token, security and sequence checks before the
 * assembler joins them into requests. Respond takes the answers back, splits them into chunks and
 * numbers them. Errors that end the channel go through Fail, and kClosed is final. The caller must
 * also call OnTimer once deadline_ms is reached.
 */
#include "frontend/opcua/secure_channel.h"

#include <algorithm>
#include <utility>

#include "frontend/opcua/chunk_splitter.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// A token lives on for a quarter of its lifetime past it, for a client renewing late.
std::int64_t TokenExpiry(std::int64_t now_ms, std::uint32_t lifetime_ms) {
  // A lifetime of 60000 ms expires 75000 ms from now. The cast comes before the multiplication
  // because five times a lifetime above 858993459 ms no longer fits in 32 bits.
  return now_ms + static_cast<std::int64_t>(lifetime_ms) * 5 / 4;
}

std::string Hex(StatusCode status) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  // Starts at the top four bits and always writes eight digits, so leading zeros are kept.
  for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(status >> shift) & 0xF];
  return s;
}

// The request handle of a request or response body (its header follows the encoding NodeId
// and, for a response, the timestamp); 0 when the body is too short to tell.
std::uint32_t RequestHandleOf(std::span<const std::uint8_t> body, bool response) {
  // The reads are not checked one by one; r.ok() at the end covers them all. In a request the
  // authentication token stands before the timestamp, so it has to be read past to reach the
  // handle.
  BinaryReader r(body);
  NodeId encoding;
  r.Read(encoding);
  if (response) {
    DateTime timestamp = 0;
    r.Read(timestamp);
  } else {
    NodeId token;
    DateTime timestamp = 0;
    r.Read(token);
    r.Read(timestamp);
  }
  std::uint32_t handle = 0;
  r.Read(handle);
  return r.ok() ? handle : 0;
}

}  // namespace

// The Hello deadline runs from construction, so a peer that connects and stays silent is closed by
// OnTimer.
SecureChannel::SecureChannel(std::uint32_t channel_id, const ServerLimits& limits, Clock& clock)
    : channel_id_(channel_id),
      limits_(limits),
      clock_(clock),
      phase_deadline_ms_(clock.SteadyMs() + kHelloTimeoutMs) {}

std::string_view SecureChannel::security_policy_uri() const {
  return policy_ ? policy_->uri() : std::string_view();
}

// Invalid until an Issue request has been accepted, since that is what sets policy_.
std::uint32_t SecureChannel::security_mode() const {
  return policy_ ? policy_->security_mode() : kMessageSecurityModeInvalid;
}

// While open, this is the expiry of the newest token, so a renewal moves it even if the client
// still sends under the old one. A closed channel gets the largest value, which is never due.
std::int64_t SecureChannel::deadline_ms() const {
  switch (state_) {
    case State::kAwaitingHello:
    case State::kAwaitingOpen:
      return phase_deadline_ms_;
    case State::kOpen:
      return current_.expires_ms;
    case State::kClosed:
      break;
  }
  return std::numeric_limits<std::int64_t>::max();
}

// The data may hold part of a chunk or several chunks, so the loop feeds the framer until it has
// no complete chunk left. It also stops as soon as a handler closes the channel, and the remaining
// bytes are dropped.
void SecureChannel::OnReceive(std::span<const std::uint8_t> data, ChannelOutput* out) {
  while (state_ != State::kClosed) {
    const std::size_t taken = framer_.Feed(data);
    data = data.subspan(taken);
    if (framer_.status() != kGood) {
      Fail(framer_.status(),
           framer_.status() == kBadTcpMessageTooLarge ? "chunk larger than the receive buffer"
                                                      : "malformed message header",
           out);
      return;
    }
    if (!framer_.ready()) return;
    HandleChunk(framer_.chunk(), out);
    // Only after HandleChunk, which still reads the framer's header and chunk.
    framer_.Pop();
  }
}

void SecureChannel::HandleChunk(std::span<std::uint8_t> chunk, ChannelOutput* out) {
  const MessageHeader& header = framer_.header();
  if (state_ == State::kAwaitingHello) {
    if (header.type != MessageType::kHello) {
      Fail(kBadTcpMessageTypeInvalid,
           std::string("first message must be HEL, not ") + MessageTypeTag(header.type), out);
      return;
    }
    HandleHello(chunk, out);
    return;
  }
  // A second Hello ends up in the default branch and closes the channel, because Hello is accepted
  // only in the first state.
  switch (header.type) {
    case MessageType::kOpenSecureChannel:
      HandleOpen(chunk, out);
      return;
    case MessageType::kCloseSecureChannel:
    case MessageType::kMessage:
      if (state_ != State::kOpen) {
        Fail(kBadTcpSecureChannelUnknown,
             std::string(MessageTypeTag(header.type)) + " before the channel was opened", out);
        return;
      }
      HandleSymmetric(chunk, out);
      return;
    default:
      Fail(kBadTcpMessageTypeInvalid,
           std::string("unexpected ") + MessageTypeTag(header.type) + " message", out);
      return;
  }
}

void SecureChannel::HandleHello(std::span<const std::uint8_t> chunk, ChannelOutput* out) {
  Hello hello;
  if (const StatusCode s = DecodeHello(chunk.subspan(kMessageHeaderSize), &hello); s != kGood) {
    Fail(s, "Hello refused", out);
    return;
  }
  transport_ = Negotiate(hello, limits_);
  endpoint_url_ = std::move(hello.endpoint_url);
  // From the next chunk on, the framer enforces the size just negotiated. The assembler is
  // likewise created here, as its limits are unknown before the Hello; HandleSymmetric may
  // dereference it because it runs only in kOpen.
  framer_.set_max_chunk_size(transport_.receive_buffer_size);
  assembler_.emplace(transport_.max_message_size, transport_.max_chunk_count);
  out->send.push_back(EncodeAcknowledge(MakeAcknowledge(transport_)));
  state_ = State::kAwaitingOpen;
  phase_deadline_ms_ = clock_.SteadyMs() + kOpenTimeoutMs;
}

void SecureChannel::HandleOpen(std::span<std::uint8_t> chunk, ChannelOutput* out) {
  ChunkHeaders headers;
  if (const StatusCode s = DecodeChunkHeaders(chunk, &headers); s != kGood) {
    Fail(s, "malformed OpenSecureChannel headers", out);
    return;
  }
  std::shared_ptr<const SecurityPolicy> policy =
      FindSecurityPolicy(headers.asymmetric.security_policy_uri);
  // A renewal must keep the policy fixed by the Issue. The comparison is by pointer, so
  // FindSecurityPolicy has to return the same object for the same URI each time.
  if (!policy || (policy_ && policy != policy_)) {
    Fail(kBadSecurityPolicyRejected,
         "security policy not offered: " + headers.asymmetric.security_policy_uri, out);
    return;
  }
  if (const StatusCode s = policy->CheckAsymmetricHeader(headers.asymmetric); s != kGood) {
    Fail(s, "certificate or thumbprint not accepted by the security policy", out);
    return;
  }
  std::span<const std::uint8_t> plain;
  if (const StatusCode s = OpenChunk(*policy, headers, chunk, &plain); s != kGood) {
    Fail(s, "OpenSecureChannel chunk failed its security checks", out);
    return;
  }
  SequenceHeader sequence;
  DecodeSequenceHeader(plain, &sequence);  // OpenChunk left at least a sequence header
  BinaryReader r(plain.subspan(kSequenceHeaderSize));
  OpenSecureChannelRequest request;
  const bool is_open = ReadRequestType(r) == RequestType::kOpenSecureChannel;
  if (is_open) Decode(r, request);
  if (!is_open || !r.ok()) {
    Fail(kBadDecodingError, "OPN does not hold a valid OpenSecureChannelRequest", out);
    return;
  }
  if (request.client_protocol_version != kProtocolVersion) {
    Fail(kBadProtocolVersionUnsupported, "client protocol version not supported", out);
    return;
  }
  if (request.security_mode != policy->security_mode()) {
    Fail(kBadSecurityModeRejected, "security mode does not fit the security policy", out);
    return;
  }
  if (request.request_type == kSecurityTokenRequestIssue) {
    if (state_ != State::kAwaitingOpen) {
      Fail(kBadRequestTypeInvalid, "Issue on a channel already open", out);
      return;
    }
    if (headers.secure_channel_id != 0) {
      Fail(kBadSecureChannelIdInvalid, "Issue must name channel 0", out);
      return;
    }
    // The client's first sequence number is taken as it comes and becomes the start that later
    // chunks must follow. Moving the policy leaves the local pointer null, so the code below uses
    // policy_.
    last_received_sequence_ = sequence.sequence_number;
    policy_ = std::move(policy);
  } else if (request.request_type == kSecurityTokenRequestRenew) {
    if (state_ != State::kOpen || headers.secure_channel_id != channel_id_) {
      Fail(kBadSecureChannelIdInvalid, "Renew of a channel that is not this open one", out);
      return;
    }
    if (const StatusCode s = CheckSequence(sequence.sequence_number); s != kGood) {
      Fail(s, "sequence number out of order", out);
      return;
    }
  } else {
    Fail(kBadRequestTypeInvalid, "unknown security token request type", out);
    return;
  }

  const std::int64_t now_ms = clock_.SteadyMs();
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. With the default limits a request for 0 gives 10000 ms and one for 7200000 gives
  // 3600000 ms.
  const std::uint32_t lifetime =
      std::clamp(request.requested_lifetime, limits_.min_token_lifetime_ms,
                 std::max(limits_.min_token_lifetime_ms, limits_.max_token_lifetime_ms));
  Token token{current_.id + 1, TokenExpiry(now_ms, lifetime)};
  // Id 0 is skipped when the counter wraps: after 0xFFFFFFFF comes 1.
  if (token.id == 0) token.id = 1;
  if (state_ == State::kOpen) {
    // Chunks sent before the client saw the new token still name the old one, so it stays
    // acceptable. Sending also stays on the old token until UseToken sees the new one; only an
    // Issue, which has no predecessor, sets the sending token at once.
    previous_ = current_;
  } else {
    send_token_id_ = token.id;
  }
  current_ = token;

  OpenSecureChannelResponse response;
  response.response_header.timestamp = static_cast<DateTime>(clock_.Now());
  response.response_header.request_handle = request.request_header.request_handle;
  response.security_token.channel_id = channel_id_;
  response.security_token.token_id = token.id;
  response.security_token.created_at = static_cast<DateTime>(clock_.Now());
  response.security_token.revised_lifetime = lifetime;
  ChunkHeaders reply;
  reply.header.type = MessageType::kOpenSecureChannel;
  reply.secure_channel_id = channel_id_;
  reply.asymmetric = policy_->ResponseHeader();
  SendChunks(reply, sequence.request_id, EncodeMessage(response), out);
  // SendChunks may have failed and closed the channel; going on would reopen it.
  if (state_ == State::kClosed) return;
  state_ = State::kOpen;
  issued_ = true;
}

void SecureChannel::HandleSymmetric(std::span<std::uint8_t> chunk, ChannelOutput* out) {
  ChunkHeaders headers;
  if (const StatusCode s = DecodeChunkHeaders(chunk, &headers); s != kGood) {
    Fail(s, "malformed chunk headers", out);
    return;
  }
  if (headers.secure_channel_id != channel_id_) {
    Fail(kBadSecureChannelIdInvalid,
         "chunk for channel " + std::to_string(headers.secure_channel_id) + ", this is " +
             std::to_string(channel_id_),
         out);
    return;
  }
  if (const StatusCode s = UseToken(headers.token_id); s != kGood) {
    Fail(s, "unknown or expired security token " + std::to_string(headers.token_id), out);
    return;
  }
  std::span<const std::uint8_t> plain;
  if (const StatusCode s = OpenChunk(*policy_, headers, chunk, &plain); s != kGood) {
    Fail(s, "chunk failed its security checks", out);
    return;
  }
  SequenceHeader sequence;
  DecodeSequenceHeader(plain, &sequence);
  // The sequence header is readable only once OpenChunk has yielded the plain bytes, so this check
  // has to follow it. On failure last_received_sequence_ is unchanged and the message can name it.
  if (const StatusCode s = CheckSequence(sequence.sequence_number); s != kGood) {
    Fail(s,
         "sequence number " + std::to_string(sequence.sequence_number) + " does not follow " +
             std::to_string(last_received_sequence_),
         out);
    return;
  }
  // A client's close gets no answer and no error message, only the order to close with a good
  // status.
  if (headers.header.type == MessageType::kCloseSecureChannel) {
    state_ = State::kClosed;
    out->close = true;
    out->close_status = kGood;
    out->reason = "closed by the client";
    return;
  }
  HandleAssembled(assembler_->Add({headers.header.chunk_type, sequence.request_id,
                                   plain.subspan(kSequenceHeaderSize)}),
                  out);
}

// A rejected message costs the client just that request: it gets a fault and the channel stays
// open. A failed one closes the channel, and an aborted one is dropped without an answer.
void SecureChannel::HandleAssembled(AssembledMessage message, ChannelOutput* out) {
  switch (message.kind) {
    case AssembledMessage::Kind::kPending:
    case AssembledMessage::Kind::kAborted:
      return;
    case AssembledMessage::Kind::kComplete:
      out->requests.push_back({message.request_id, std::move(message.body)});
      return;
    case AssembledMessage::Kind::kRejected:
      SendFault(message.request_id, RequestHandleOf(message.body, false), message.status, out);
      return;
    case AssembledMessage::Kind::kFailed:
      Fail(message.status, "too many requests in progress at once", out);
      return;
  }
}

// The first chunk under a new token shows that the client has it, so sending switches over and the
// old token is dropped. With token 5 renewed to 6, chunks under 5 pass until one names 6; from
// then on 5 is refused. A token is already expired at the exact millisecond of its expiry.
StatusCode SecureChannel::UseToken(std::uint32_t token_id) {
  const std::int64_t now_ms = clock_.SteadyMs();
  if (token_id == current_.id && now_ms < current_.expires_ms) {
    previous_.reset();
    send_token_id_ = token_id;
    return kGood;
  }
  if (previous_ && token_id == previous_->id && now_ms < previous_->expires_ms) return kGood;
  return kBadSecureChannelTokenUnknown;
}

StatusCode SecureChannel::CheckSequence(std::uint32_t sequence_number) {
  if (!IsNextSequenceNumber(last_received_sequence_, sequence_number)) {
    return kBadSequenceNumberInvalid;
  }
  last_received_sequence_ = sequence_number;
  return kGood;
}

void SecureChannel::Respond(std::uint32_t request_id, std::span<const std::uint8_t> body,
                            ChannelOutput* out) {
  // An answer may be ready only after the channel has closed; it is then dropped silently.
  if (state_ != State::kOpen) return;
  ChunkHeaders headers;
  headers.header.type = MessageType::kMessage;
  headers.secure_channel_id = channel_id_;
  headers.token_id = send_token_id_;
  std::vector<std::vector<std::uint8_t>> chunks;
  const StatusCode s =
      SplitMessage(*policy_, headers, request_id, body, transport_, &last_sent_sequence_, &chunks);
  // The client still gets an answer to its request: a fault under the same request id, with the
  // handle read out of the response that was too large. SendFault goes through SendChunks and not
  // back here, so a fault that does not fit either ends in Fail instead of recursing.
  if (s == kBadResponseTooLarge) {
    SendFault(request_id, RequestHandleOf(body, true), kBadResponseTooLarge, out);
    return;
  }
  if (s != kGood) {
    Fail(s, "response could not be secured", out);
    return;
  }
  for (auto& c : chunks) out->send.push_back(std::move(c));
}

void SecureChannel::SendFault(std::uint32_t request_id, std::uint32_t request_handle,
                              StatusCode status, ChannelOutput* out) {
  ServiceFault fault;
  fault.response_header.timestamp = static_cast<DateTime>(clock_.Now());
  fault.response_header.request_handle = request_handle;
  fault.response_header.service_result = status;
  ChunkHeaders headers;
  headers.header.type = MessageType::kMessage;
  headers.secure_channel_id = channel_id_;
  headers.token_id = send_token_id_;
  SendChunks(headers, request_id, EncodeMessage(fault), out);
}

// Carries OpenSecureChannel responses and faults. Unlike Respond it has no smaller answer to fall
// back on, so failing to split closes the channel. Both advance last_sent_sequence_, which gives
// all secured chunks one run of numbers.
void SecureChannel::SendChunks(const ChunkHeaders& headers, std::uint32_t request_id,
                               std::span<const std::uint8_t> body, ChannelOutput* out) {
  std::vector<std::vector<std::uint8_t>> chunks;
  if (const StatusCode s = SplitMessage(*policy_, headers, request_id, body, transport_,
                                        &last_sent_sequence_, &chunks);
      s != kGood) {
    Fail(s, "answer does not fit the client's receive buffer", out);
    return;
  }
  for (auto& c : chunks) out->send.push_back(std::move(c));
}

void SecureChannel::OnTimer(ChannelOutput* out) {
  // The deadline is read afresh, so a timer that fires early or was set before a renewal does
  // nothing.
  if (state_ == State::kClosed || clock_.SteadyMs() < deadline_ms()) return;
  switch (state_) {
    case State::kAwaitingHello:
      Fail(kBadTimeout, "no Hello within 10 s", out);
      return;
    case State::kAwaitingOpen:
      Fail(kBadTimeout, "no OpenSecureChannel within 10 s of the Hello", out);
      return;
    default:
      Fail(kBadTimeout, "security token expired without renewal", out);
      return;
  }
}

// Needs neither a policy nor negotiated sizes, so it works in every state, even before the Hello.
// The error message is appended behind output already queued, and the caller has to send it before
// closing for the client to learn the cause. The reason is used there first because the last line
// moves it away.
void SecureChannel::Fail(StatusCode status, std::string reason, ChannelOutput* out) {
  state_ = State::kClosed;
  out->send.push_back(EncodeErrorMessage({status, reason}));
  out->close = true;
  out->close_status = status;
  out->reason = Hex(status) + ": " + std::move(reason);
}

}  // namespace t35::ua
