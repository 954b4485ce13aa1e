/*
 * Runs a blocking OPC UA client connection over a non-blocking TCP socket, using the security
 * policy None. Connect must succeed first; it goes through Hello, secure channel and session in
 * that order. Requests pass down through SendMessageBody, SendBody and WriteAll. Received bytes
 * pass from ReadMessage through framer_, HandleChunk and assembler_ into the queue incoming_,
 * where WaitFor picks an answer by its handle and Receive takes the oldest. Nothing is read in the
 * background, so a renewed token or a server error is noticed only when a caller reads. The shared
 * state has no lock, so calls must not overlap.
 */
#include "frontend/opcua/ua_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/opcua/chunk_splitter.h"
#include "frontend/opcua/endpoint_url.h"
#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_structures.h"

namespace t35::ua {
namespace {

using Clock = std::chrono::steady_clock;

// What the client accepts and asks for: chunks up to 64 KiB, messages of any size the server
// cuts into at most this many chunks.
constexpr std::uint32_t kReceiveBufferSize = 65536;
constexpr std::uint32_t kSendBufferSize = 65536;
// Together with the chunk size this bounds an answer in memory: 4096 * 65536 bytes is 256 MiB.
constexpr std::uint32_t kMaxChunkCount = 4096;
// An hour; renewed after three quarters of what the server granted.
constexpr std::uint32_t kRequestedChannelLifetimeMs = 3600000;
constexpr double kRequestedSessionTimeoutMs = 60000;
// An anonymous token policy every server offering anonymous logons names so.
constexpr const char* kAnonymousPolicyId = "anonymous";

// Eight hex digits with leading zeros: 10 becomes 0x0000000A. That is 10 characters and the
// terminator, which fit in 16 bytes.
std::string StatusText(StatusCode s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(s));
  return buf;
}

// Never returns a negative number, because poll takes that as waiting without end. Past the
// deadline it gives 0, with which poll still reports a socket that is ready at that moment.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// Drops the connection without telling the server; Close is the call that ends the session and the
// channel first.
UaClient::~UaClient() { CloseSocket(); }

// Stores the text and hands the status back, so a caller can return it in one statement. It does
// not touch the socket: where the connection is lost, the caller runs CloseSocket as well.
StatusCode UaClient::Fail(StatusCode status, const std::string& what) {
  error_ = url_;
  error_ += ": ";
  error_ += what;
  return status;
}

// Can be called repeatedly, since fd_ is -1 after the first time. Answers still queued are
// dropped, and the token is cleared so that Close does not try to end a session on a connection
// that is gone.
void UaClient::CloseSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  incoming_.clear();
  authentication_token_ = NodeId();
}

// The deadline taken here covers the TCP connect and the waits for the ACK and the channel answer;
// each WriteAll runs on its own timeout_. Calling it on an open connection drops that one first.
StatusCode UaClient::Connect(const std::string& endpoint_url, Milliseconds timeout,
                             const std::string& session_name) {
  CloseSocket();
  url_ = endpoint_url;
  timeout_ = timeout;
  error_.clear();
  // Until the ACK is in, only chunks up to kMinBufferSize are accepted; HandleChunk then raises
  // the limit to kReceiveBufferSize.
  framer_ = ChunkFramer(kMinBufferSize);
  assembler_ = MessageAssembler(0, kMaxChunkCount);
  // The counters hold the last value used, so the first request id and the first sequence number
  // are 1. Channel id 0 in the first OPN asks the server for a new channel.
  channel_id_ = token_id_ = sequence_ = request_id_ = 0;
  // Must be false before the first OpenChannel: HandleChunk queues no answer to a renewal, and the
  // wait below would then find nothing.
  renewing_ = false;
  const Clock::time_point deadline = Clock::now() + timeout;

  EndpointAddress address;
  std::string url_error;
  if (!ParseEndpointUrl(endpoint_url, &address, &url_error)) {
    return Fail(kBadTcpEndpointUrlInvalid, url_error);
  }
  addrinfo hints{};
  // Takes IPv4 and IPv6 addresses alike; the loop below tries them in the order given and keeps
  // the first that connects.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int gai = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) {
    std::string what = "host ";
    what += address.host;
    what += ": ";
    what += ::gai_strerror(gai);
    return Fail(kBadNotConnected, what);
  }
  std::string connect_error = "connect: no address";
  StatusCode connect_status = kBadNotConnected;
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect usually goes on in the background. The socket turns writable when it
    // has succeeded or failed, and SO_ERROR then tells which.
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, RemainingMs(deadline));
      if (rc == 0) {
        ::close(fd);
        connect_error = "connect: timed out";
        connect_status = kBadTimeout;
        continue;
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      // Puts the late error where an immediate one would be, so the message below can use errno
      // for both.
      errno = so_error;
      rc = so_error == 0 ? 0 : -1;
    }
    if (rc < 0) {
      connect_error = "connect: ";
      connect_error += std::strerror(errno);
      ::close(fd);
      continue;
    }
    // Requests are small and wait for their answers: no Nagle delay on our side.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return Fail(connect_status, connect_error);

  Hello hello;
  hello.receive_buffer_size = kReceiveBufferSize;
  hello.send_buffer_size = kSendBufferSize;
  hello.max_chunk_count = kMaxChunkCount;
  hello.endpoint_url = endpoint_url;
  // The Hello goes straight to WriteAll because it is no secure conversation chunk: it has no
  // channel id, token or sequence number.
  StatusCode s = WriteAll(EncodeHello(hello));
  if (s != kGood) return s;
  // The ACK sets what both sides send; the framer then takes chunks up to our receive buffer.
  s = ReadMessage(deadline);
  if (s != kGood) return s;
  // HandleChunk queues the ACK as an empty ClientResponse whose encoding is 0. Any other encoding
  // means that the server sent something else first.
  if (incoming_.empty() || incoming_.front().encoding.numeric != 0) {
    CloseSocket();
    return Fail(kBadCommunicationError, "the server did not answer the Hello with an ACK");
  }
  incoming_.pop_front();

  s = OpenChannel(kSecurityTokenRequestIssue);
  if (s != kGood) return s;
  ClientResponse open;
  s = ReadMessage(deadline);
  if (s != kGood) return s;
  open = std::move(incoming_.front());
  incoming_.pop_front();
  if (IsBad(open.service_result)) {
    CloseSocket();
    return Fail(open.service_result, "OpenSecureChannel answered " + StatusText(open.service_result));
  }

  CreateSessionRequest create;
  create.client_description.application_uri = "urn:tolvane35:client";
  create.client_description.application_name.text = session_name;
  create.client_description.application_type = kApplicationTypeClient;
  create.endpoint_url = endpoint_url;
  create.session_name = session_name;
  create.requested_session_timeout = kRequestedSessionTimeoutMs;
  create.max_response_message_size = 0;
  CreateSessionResponse created;
  s = Call(create, &created);
  if (s != kGood) {
    // If the call failed because the connection broke, error_ already holds the real cause. It is
    // written here only when the connection still stands and the server answered with an error.
    if (connected()) Fail(s, "CreateSession answered " + StatusText(s));
    CloseSocket();
    return s;
  }
  // From here on Close has a session to end, as it goes by whether this token is null.
  authentication_token_ = created.authentication_token;

  ActivateSessionRequest activate;
  AnonymousIdentityToken anonymous;
  anonymous.policy_id = kAnonymousPolicyId;
  for (const EndpointDescription& e : created.server_endpoints) {
    for (const UserTokenPolicy& p : e.user_identity_tokens) {
      // Takes over the server's own name for the anonymous policy. If several are listed the last
      // one wins; if there is none, the default name stays.
      if (p.token_type == kUserTokenTypeAnonymous) anonymous.policy_id = p.policy_id;
    }
  }
  activate.user_identity_token = ToExtensionObject(anonymous);
  ActivateSessionResponse activated;
  s = Call(activate, &activated);
  if (s != kGood) {
    if (connected()) Fail(s, "ActivateSession answered " + StatusText(s));
    CloseSocket();
    return s;
  }
  return kGood;
}

// Only sends the request. The answer arrives through HandleChunk, which stores the channel id, the
// token and the time of the next renewal.
StatusCode UaClient::OpenChannel(std::uint32_t request_type) {
  OpenSecureChannelRequest request;
  request.request_header.request_handle = ++request_handle_;
  request.request_header.timestamp =
      static_cast<DateTime>(ToFileTime(std::chrono::system_clock::now()));
  request.client_protocol_version = kProtocolVersion;
  request.request_type = request_type;
  request.security_mode = kMessageSecurityModeNone;
  request.requested_lifetime = kRequestedChannelLifetimeMs;
  std::uint32_t id = 0;
  return SendBody(MessageType::kOpenSecureChannel, EncodeMessage(request), &id);
}

StatusCode UaClient::SendBody(MessageType type, std::span<const std::uint8_t> body,
                              std::uint32_t* request_id) {
  if (fd_ < 0) return Fail(kBadNotConnected, "not connected");
  const SecurityPolicyNone none;
  ChunkHeaders headers;
  headers.header.type = type;
  headers.secure_channel_id = channel_id_;
  headers.token_id = token_id_;
  // Both security headers are filled in for every type; EncodeChunkStart writes the asymmetric one
  // for OPN and the token id for the others.
  headers.asymmetric = none.ResponseHeader();
  *request_id = ++request_id_;
  std::vector<std::vector<std::uint8_t>> chunks;
  // limits_ comes from the server's ACK, so a request that the server would not take fails here
  // before any byte is sent. The connection remains open in that case.
  const StatusCode s = SplitMessage(none, headers, *request_id, body, limits_, &sequence_, &chunks);
  if (s != kGood) return Fail(s, "a request too large for the server (" + StatusText(s) + ")");
  for (const auto& c : chunks) {
    const StatusCode w = WriteAll(c);
    if (w != kGood) return w;
  }
  return kGood;
}

StatusCode UaClient::SendMessageBody(std::span<const std::uint8_t> body) {
  if (fd_ < 0) return Fail(kBadNotConnected, "not connected");
  // renewing_ stays set until the answer is read, so requests sent meanwhile do not ask again.
  // They still carry the old token, because token_id_ changes only with that answer.
  if (!renewing_ && Clock::now() >= renew_at_) {
    const StatusCode s = OpenChannel(kSecurityTokenRequestRenew);
    if (s != kGood) return s;
    renewing_ = true;
  }
  std::uint32_t id = 0;
  return SendBody(MessageType::kMessage, body, &id);
}

StatusCode UaClient::WriteAll(std::span<const std::uint8_t> bytes) {
  const Clock::time_point deadline = Clock::now() + timeout_;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a SIGPIPE,
    // which would end the process by default.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // send may take only part of the bytes; the loop goes on with the rest under the same
      // deadline.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, RemainingMs(deadline)) == 0) {
        CloseSocket();
        return Fail(kBadTimeout, "send: timed out");
      }
      continue;
    }
    // The text is built before CloseSocket, because close may change errno.
    std::string what = "send: ";
    what += std::strerror(errno);
    CloseSocket();
    return Fail(kBadCommunicationError, what);
  }
  return kGood;
}

// Returns once at least one new entry is in incoming_, or with an error. Chunks that complete
// nothing for the caller, such as a renewal or part of a long answer, keep it waiting until the
// deadline.
StatusCode UaClient::ReadMessage(Clock::time_point deadline) {
  std::uint8_t buffer[16384];
  const std::size_t before = incoming_.size();
  for (;;) {
    if (framer_.ready()) {
      const StatusCode s = HandleChunk();
      framer_.Pop();
      if (s != kGood) return s;
      if (incoming_.size() > before) return kGood;
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // The socket stays open and framer_ keeps what it has of a chunk, so a later read can go on
    // from there.
    if (rc == 0) return Fail(kBadTimeout, "no answer from the server in time");
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      std::string what = n == 0 ? std::string("the server closed the connection")
                                : std::string("recv: ") + std::strerror(errno);
      CloseSocket();
      return Fail(kBadCommunicationError, what);
    }
    std::span<const std::uint8_t> data(buffer, static_cast<std::size_t>(n));
    // Works through the whole buffer even after a message is complete, because the bytes are lost
    // when this function returns. One recv may therefore queue several answers.
    while (!data.empty()) {
      data = data.subspan(framer_.Feed(data));
      if (framer_.status() != kGood) {
        CloseSocket();
        return Fail(kBadCommunicationError,
                    "the server sent a malformed chunk header (" + StatusText(framer_.status()) + ")");
      }
      // Without a complete chunk the framer needs more bytes from the socket.
      if (!framer_.ready()) break;
      const StatusCode s = HandleChunk();
      framer_.Pop();
      if (s != kGood) return s;
    }
    if (incoming_.size() > before) return kGood;
  }
}

StatusCode UaClient::HandleChunk() {
  // These spans look into the framer's buffer, which is why ReadMessage calls Pop only after this
  // function has returned.
  std::span<std::uint8_t> chunk = framer_.chunk();
  const MessageHeader header = framer_.header();
  const auto body = std::span<const std::uint8_t>(chunk).subspan(kMessageHeaderSize);
  if (header.type == MessageType::kAcknowledge) {
    Acknowledge ack;
    if (DecodeAcknowledge(body, &ack) != kGood) {
      CloseSocket();
      return Fail(kBadCommunicationError, "the server sent a malformed ACK");
    }
    // The directions cross over: what the server can receive is the most we may send in a chunk.
    // SendBody passes these limits to SplitMessage.
    limits_.send_buffer_size = ack.receive_buffer_size;
    limits_.receive_buffer_size = kReceiveBufferSize;
    limits_.max_message_size = ack.max_message_size;
    limits_.max_chunk_count = ack.max_chunk_count;
    framer_.set_max_chunk_size(kReceiveBufferSize);
    incoming_.push_back(ClientResponse{});  // encoding i=0 marks the ACK
    return kGood;
  }
  if (header.type == MessageType::kError) {
    ErrorMessage e;
    std::string what = "the server closed the channel";
    if (DecodeErrorMessage(body, &e) == kGood) {
      what += " with ";
      what += StatusText(e.error);
      if (!e.reason.empty()) {
        what += " (";
        what += e.reason;
        what += ")";
      }
    }
    CloseSocket();
    return Fail(kBadCommunicationError, what);
  }
  const SecurityPolicyNone none;
  ChunkHeaders headers;
  std::span<const std::uint8_t> plain;
  SequenceHeader sequence;
  if (DecodeChunkHeaders(chunk, &headers) != kGood ||
      OpenChunk(none, headers, chunk, &plain) != kGood ||
      DecodeSequenceHeader(plain, &sequence) != kGood) {
    CloseSocket();
    return Fail(kBadCommunicationError, "the server sent a malformed chunk");
  }
  // Chunks of different answers may arrive mixed; the assembler keeps them apart by request id.
  AssembledMessage a =
      assembler_.Add({header.chunk_type, sequence.request_id, plain.subspan(kSequenceHeaderSize)});
  // Neither case queues anything, so ReadMessage goes on reading.
  if (a.kind == AssembledMessage::Kind::kPending || a.kind == AssembledMessage::Kind::kAborted) {
    return kGood;
  }
  // Either the answer has more than kMaxChunkCount chunks, or too many answers are unfinished at
  // once.
  if (a.kind != AssembledMessage::Kind::kComplete) {
    CloseSocket();
    return Fail(kBadCommunicationError, "an answer of the server passed the message limits");
  }
  ClientResponse response;
  BinaryReader r(a.body);
  r.Read(response.encoding);
  // Marks the end of the type id. The bytes kept in response.body start here, at the response
  // header.
  const std::size_t fields_at = r.position();
  if (response.encoding == NodeId::Numeric(0, kOpenSecureChannelResponseEncodingId)) {
    OpenSecureChannelResponse open;
    ua::Decode(r, open);
    if (!r.ok()) {
      CloseSocket();
      return Fail(kBadCommunicationError, "the server sent a malformed OpenSecureChannel answer");
    }
    response.service_result = open.response_header.service_result;
    if (IsBad(response.service_result)) {
      CloseSocket();
      return Fail(response.service_result,
                  "OpenSecureChannel answered " + StatusText(response.service_result));
    }
    // Stored before the renewal check below, so a first token and a renewed one both take effect
    // with the next SendBody.
    channel_id_ = open.security_token.channel_id;
    token_id_ = open.security_token.token_id;
    // An hour granted gives 3600000 / 4 * 3 = 2700000 ms, so 45 minutes. Dividing first keeps the
    // product below the lifetime itself, so it cannot overflow.
    renew_at_ = Clock::now() +
                std::chrono::milliseconds(open.security_token.revised_lifetime / 4 * 3);
    if (renewing_) {
      renewing_ = false;  // a renewal answers nobody waiting
      return kGood;
    }
    response.request_handle = open.response_header.request_handle;
    incoming_.push_back(std::move(response));
    return kGood;
  }
  ResponseHeader response_header;
  ua::Decode(r, response_header);
  if (!r.ok()) {
    CloseSocket();
    return Fail(kBadCommunicationError, "the server sent an answer with a malformed header");
  }
  response.request_handle = response_header.request_handle;
  response.service_result = response_header.service_result;
  // A fault must reach the caller as a failure even if the server put a result in it that is not
  // bad.
  if (response.encoding == NodeId::Numeric(0, kServiceFaultEncodingId) &&
      !IsBad(response.service_result)) {
    response.service_result = kBadUnexpectedError;
  }
  // The fields from the response header on: Decode<Resp> reads the whole structure.
  response.body.assign(a.body.begin() + static_cast<std::ptrdiff_t>(fields_at), a.body.end());
  incoming_.push_back(std::move(response));
  return kGood;
}

// Answers to other requests stay in the queue in their order, for Receive or a later WaitFor.
// checked remembers how far the search got, so after each read only the new entries are looked at.
StatusCode UaClient::WaitFor(std::uint32_t handle, ClientResponse* response) {
  const Clock::time_point deadline = Clock::now() + timeout_;
  std::size_t checked = 0;
  for (;;) {
    for (; checked < incoming_.size(); ++checked) {
      if (incoming_[checked].request_handle == handle) {
        *response = std::move(incoming_[checked]);
        incoming_.erase(incoming_.begin() + static_cast<std::ptrdiff_t>(checked));
        return kGood;
      }
    }
    if (fd_ < 0) return Fail(kBadNotConnected, "not connected");
    const StatusCode s = ReadMessage(deadline);
    if (s != kGood) return s;
  }
}

// An answer that is already queued is returned at once, without touching the socket and even if
// the timeout is 0.
StatusCode UaClient::Receive(Milliseconds timeout, ClientResponse* response) {
  if (incoming_.empty()) {
    if (fd_ < 0) return Fail(kBadNotConnected, "not connected");
    const StatusCode s = ReadMessage(Clock::now() + timeout);
    if (s != kGood) return s;
  }
  *response = std::move(incoming_.front());
  incoming_.pop_front();
  return kGood;
}

// Ends the session first and then the channel that carries it. The socket is closed in either
// case, and the result returned is that of CloseSession.
StatusCode UaClient::Close() {
  if (fd_ < 0) {
    CloseSocket();
    return kGood;
  }
  StatusCode result = kGood;
  if (!authentication_token_.IsNull()) {
    CloseSessionRequest request;
    request.delete_subscriptions = true;
    CloseSessionResponse response;
    result = Call(request, &response);
    if (result != kGood && connected()) Fail(result, "CloseSession answered " + StatusText(result));
  }
  // Checked again because a failed CloseSession may have closed the socket. The status of this
  // last message is not used, as the connection ends right after it.
  if (fd_ >= 0) {
    CloseSecureChannelRequest request;
    request.request_header.request_handle = ++request_handle_;
    std::uint32_t id = 0;
    SendBody(MessageType::kCloseSecureChannel, EncodeMessage(request), &id);
  }
  CloseSocket();
  return result;
}

}  // namespace t35::ua
