// A small blocking OPC UA client over opc.tcp with SecurityPolicy None and an anonymous
// session, for the product's own tools (tolvane35ctl events follows a running server with it).
// It speaks the same chunk framing and message assembly as the server's side of the channel.
// Requests can be sent ahead of their answers (Send, then Receive in any order, as Publish
// needs); Call sends one request and waits for its answer, keeping the answers of other
// requests that arrive meanwhile for a later Receive.
// The channel is renewed on its own (an OPN Renew sent with a request) once three quarters of
// its lifetime passed.
// Errors: every call returns a StatusCode; error() then says which endpoint and what failed
// ("opc.tcp://host:4840: connect: Connection refused").
// Threads: one client per thread; no call may run concurrently with another.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/opcua/chunk_framer.h"
#include "frontend/opcua/message_assembler.h"
#include "frontend/opcua/ua_services.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/ua_transport.h"
#include "platform/clock.h"

namespace t35::ua {

// One service answer as it arrived: its request handle, the service result of its header (a
// ServiceFault's result when the server answered with one) and the body after the encoding id.
struct ClientResponse {
  std::uint32_t request_handle = 0;
  NodeId encoding;
  StatusCode service_result = kGood;
  std::vector<std::uint8_t> body;
};

class UaClient {
 public:
  using Milliseconds = std::chrono::milliseconds;

  UaClient() = default;
  ~UaClient();
  UaClient(const UaClient&) = delete;
  UaClient& operator=(const UaClient&) = delete;

  // Connects to `endpoint_url` ("opc.tcp://host:port[/path]") and opens an anonymous session:
  // TCP connect, HEL/ACK, OPN (None, Issue), CreateSession, ActivateSession, each within
  // `timeout` (also the timeout of later calls). `session_name` names the session to the server.
  //   kGood                        connected; Call / Send / Receive may follow
  //   kBadTcpEndpointUrlInvalid    the URL is not an opc.tcp URL with host and port
  //   kBadNotConnected             the host was not found or refused the connection
  //   kBadTimeout                  a step took longer than `timeout`
  //   kBadCommunicationError       the server closed the connection, answered with ERR (its
  //                                status is in error()) or sent malformed bytes
  //   another Bad status           the service result of OPN, CreateSession or ActivateSession
  // A failure leaves the client closed.
  StatusCode Connect(const std::string& endpoint_url, Milliseconds timeout,
                     const std::string& session_name);

  // Sends `request` with the client's next request handle, the session's authentication token,
  // the timeout hint and the time set in its header, and waits for its answer.
  //   kGood            `*response` holds the answer (its own results may still be Bad)
  //   the ServiceFault's result, or the response header's Bad service result
  //   kBadTimeout / kBadCommunicationError / kBadNotConnected as for Receive
  //   kBadDecodingError  the answer is not a Resp or does not decode
  template <class Req, class Resp>
  StatusCode Call(const Req& request, Resp* response);

  // Sends `request` as Call does without waiting; `*handle` is its request handle.
  //   kGood, or kBadNotConnected / kBadCommunicationError (the connection is then closed)
  template <class Req>
  StatusCode Send(const Req& request, std::uint32_t* handle);

  // The next answer of any request: one kept by Call first, else one read within `timeout`.
  //   kGood                    `*response` holds it
  //   kBadTimeout              nothing arrived within `timeout` (the client stays connected)
  //   kBadNotConnected         the client is not connected
  //   kBadCommunicationError   the connection closed, ERR or malformed bytes (now closed)
  StatusCode Receive(Milliseconds timeout, ClientResponse* response);

  // Decodes an answer as a Resp. kGood; else the answer's Bad service result, or
  // kBadDecodingError when it is another type or does not decode.
  template <class Resp>
  static StatusCode Decode(const ClientResponse& in, Resp* out);

  // CloseSession (deleting the subscriptions), CLO and the socket. Always leaves the client
  // closed; kGood when the session closed as asked, else what failed (error() says it).
  StatusCode Close();

  bool connected() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  const std::string& endpoint_url() const { return url_; }

 private:
  template <class Req>
  RequestHeader HeaderFor(const Req&);
  StatusCode SendBody(MessageType type, std::span<const std::uint8_t> body,
                      std::uint32_t* request_id);
  StatusCode SendMessageBody(std::span<const std::uint8_t> body);
  StatusCode WriteAll(std::span<const std::uint8_t> bytes);
  // Reads until one whole message is in `incoming_` or `deadline` passes.
  StatusCode ReadMessage(std::chrono::steady_clock::time_point deadline);
  StatusCode HandleChunk();
  StatusCode OpenChannel(std::uint32_t request_type);
  StatusCode WaitFor(std::uint32_t handle, ClientResponse* response);
  StatusCode Fail(StatusCode status, const std::string& what);
  void CloseSocket();

  int fd_ = -1;
  std::string url_;
  Milliseconds timeout_{10000};
  TransportLimits limits_;
  ChunkFramer framer_{kMinBufferSize};
  MessageAssembler assembler_{0, 0};
  std::uint32_t channel_id_ = 0;
  std::uint32_t token_id_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t request_id_ = 0;
  std::uint32_t request_handle_ = 0;
  std::chrono::steady_clock::time_point renew_at_{};
  bool renewing_ = false;
  NodeId authentication_token_;
  std::deque<ClientResponse> incoming_;
  std::string error_;
};

template <class Req>
RequestHeader UaClient::HeaderFor(const Req& request) {
  RequestHeader header = request.request_header;
  header.authentication_token = authentication_token_;
  header.request_handle = ++request_handle_;
  header.timestamp = static_cast<DateTime>(ToFileTime(std::chrono::system_clock::now()));
  if (header.timeout_hint == 0) header.timeout_hint = static_cast<std::uint32_t>(timeout_.count());
  return header;
}

template <class Req>
StatusCode UaClient::Send(const Req& request, std::uint32_t* handle) {
  Req copy = request;
  copy.request_header = HeaderFor(request);
  *handle = copy.request_header.request_handle;
  return SendMessageBody(EncodeMessage(copy));
}

template <class Resp>
StatusCode UaClient::Decode(const ClientResponse& in, Resp* out) {
  if (IsBad(in.service_result)) return in.service_result;
  if (!(in.encoding == NodeId::Numeric(0, Resp::kEncodingId))) return kBadDecodingError;
  BinaryReader r(in.body);
  Resp value;
  ua::Decode(r, value);
  if (!r.ok()) return kBadDecodingError;
  *out = std::move(value);
  return kGood;
}

template <class Req, class Resp>
StatusCode UaClient::Call(const Req& request, Resp* response) {
  std::uint32_t handle = 0;
  StatusCode s = Send(request, &handle);
  if (s != kGood) return s;
  ClientResponse answer;
  s = WaitFor(handle, &answer);
  if (s != kGood) return s;
  return Decode(answer, response);
}

}  // namespace t35::ua
