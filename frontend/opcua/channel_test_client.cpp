/*
 * Plays the client's end of a connection for tests: it builds the bytes to send and parses the
 * bytes received. Outgoing messages other than the Hello go through Chunks, which stamps them with
 * the channel, token, request and sequence numbers. Read cuts the incoming bytes into chunks,
 * gathers them into messages, and stores the channel and token of an open response, so the
 * server's answer to Open must be read before further messages carry the right ids. The fields are
 * public, so a test can change them between calls to send unusual values.
 */
#include "frontend/opcua/channel_test_client.h"

#include "frontend/opcua/chunk_splitter.h"
#include "frontend/opcua/ua_status.h"

namespace t35::ua::testing {

Bytes TestClient::Hello() const {
  ua::Hello h;
  h.receive_buffer_size = receive_buffer;
  h.send_buffer_size = send_buffer;
  h.max_message_size = max_message_size;
  h.max_chunk_count = max_chunk_count;
  h.endpoint_url = endpoint_url;
  return EncodeHello(h);
}

// A first request goes out with the ids still 0; a renewal carries those Read stored from the
// previous response.
Bytes TestClient::Open(std::uint32_t request_type, std::uint32_t lifetime_ms,
                       std::uint32_t request_handle) {
  OpenSecureChannelRequest request;
  request.request_header.request_handle = request_handle;
  request.request_type = request_type;
  request.security_mode = security_mode;
  request.requested_lifetime = lifetime_ms;
  return Chunks(MessageType::kOpenSecureChannel, EncodeMessage(request));
}

Bytes TestClient::Message(std::span<const std::uint8_t> body) {
  return Chunks(MessageType::kMessage, body);
}

Bytes TestClient::Close() {
  CloseSecureChannelRequest request;
  return Chunks(MessageType::kCloseSecureChannel, EncodeMessage(request));
}

// Each call takes a new request id, and the sequence number carries on from the previous call, so
// messages should be sent in the order they were built. If the body cannot be split, the result is
// empty.
Bytes TestClient::Chunks(MessageType type, std::span<const std::uint8_t> body) {
  const SecurityPolicyNone none;
  ChunkHeaders headers;
  headers.header.type = type;
  headers.secure_channel_id = channel_id;
  headers.token_id = token_id;
  headers.asymmetric = none.ResponseHeader();
  // Overrides the policy's own URI, so a test can announce another one while the chunks are still
  // built with None.
  headers.asymmetric.security_policy_uri = policy_uri;
  TransportLimits limits;
  limits.send_buffer_size = send_buffer;
  std::vector<Bytes> chunks;
  const StatusCode s = SplitMessage(none, headers, ++request_id, body, limits, &sequence, &chunks);
  Bytes out;
  if (s != kGood) return out;
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Input may be cut anywhere: the framer, the assembler and `partial_` keep their state between
// calls. One call can append several messages or none.
bool TestClient::Read(std::span<const std::uint8_t> bytes, std::vector<ServerMessage>* messages) {
  const SecurityPolicyNone none;
  while (!bytes.empty()) {
    // The framer takes only part of the input when a chunk ends within it; the loop goes on with
    // the rest.
    bytes = bytes.subspan(framer_.Feed(bytes));
    if (framer_.status() != kGood) {
      error = "server sent a malformed header";
      return false;
    }
    // The input ran out inside a chunk, which is no error; the next call continues it.
    if (!framer_.ready()) return true;
    std::span<std::uint8_t> chunk = framer_.chunk();
    const MessageHeader header = framer_.header();
    const auto body = std::span<const std::uint8_t>(chunk).subspan(kMessageHeaderSize);
    ServerMessage m;
    m.type = header.type;
    if (header.type == MessageType::kAcknowledge) {
      if (DecodeAcknowledge(body, &m.ack) != kGood) error = "bad ACK";
      messages->push_back(std::move(m));
    } else if (header.type == MessageType::kError) {
      if (DecodeErrorMessage(body, &m.error) != kGood) error = "bad ERR";
      messages->push_back(std::move(m));
    } else {
      ChunkHeaders headers;
      std::span<const std::uint8_t> plain;
      SequenceHeader chunk_sequence;
      if (DecodeChunkHeaders(chunk, &headers) != kGood ||
          OpenChunk(none, headers, chunk, &plain) != kGood ||
          DecodeSequenceHeader(plain, &chunk_sequence) != kGood) {
        error = "server sent a malformed chunk";
        return false;
      }
      // Collects the facts of one message across its chunks, because the assembler returns only
      // the request id and body. There is one such record, so chunks of two responses must not be
      // interleaved.
      if (!partial_) partial_.emplace();
      partial_->type = header.type;
      partial_->channel_id = headers.secure_channel_id;
      partial_->token_id = headers.token_id;
      partial_->sequence_numbers.push_back(chunk_sequence.sequence_number);
      ++partial_->chunk_count;
      partial_->largest_chunk = std::max(partial_->largest_chunk, chunk.size());
      AssembledMessage a = assembler_.Add(
          {header.chunk_type, chunk_sequence.request_id, plain.subspan(kSequenceHeaderSize)});
      if (a.kind == AssembledMessage::Kind::kComplete) {
        // Moved out and reset before decoding, so the next chunk starts a fresh record.
        ServerMessage done = std::move(*partial_);
        partial_.reset();
        done.request_id = a.request_id;
        done.body = std::move(a.body);
        BinaryReader r(done.body);
        NodeId encoding;
        r.Read(encoding);
        // The body starts with the encoding id, which tells an open response from others. For
        // those, only the common response header is decoded, which is enough for the handle and
        // the service result.
        if (encoding == NodeId::Numeric(0, kOpenSecureChannelResponseEncodingId)) {
          Decode(r, done.open);
          channel_id = done.open.security_token.channel_id;
          if (r.ok()) token_id = done.open.security_token.token_id;
          done.request_handle = done.open.response_header.request_handle;
          done.service_result = done.open.response_header.service_result;
        } else {
          ResponseHeader response_header;
          Decode(r, response_header);
          done.request_handle = response_header.request_handle;
          done.service_result = response_header.service_result;
        }
        messages->push_back(std::move(done));
      }
    }
    // Comes last because `chunk` and `body` are views of what the framer holds.
    framer_.Pop();
  }
  return true;
}

// The filler counts up and wraps at 256, so byte 257 is 1; a lost or swapped chunk shows up when
// bodies are compared.
Bytes RequestBody(std::uint32_t handle, std::size_t extra) {
  Bytes body;
  BinaryWriter w(&body);
  w.Write(NodeId::Numeric(0, kReadRequestEncodingId));
  RequestHeader header;
  header.request_handle = handle;
  Encode(w, header);
  for (std::size_t i = 0; i < extra; ++i) w.Write(static_cast<std::uint8_t>(i));
  return body;
}

// The filler steps by 13 modulo 256: byte 20 is 260, stored as 4.
Bytes ResponseBody(std::uint32_t handle, std::size_t extra) {
  ServiceFault fault;
  fault.response_header.request_handle = handle;
  Bytes body = EncodeMessage(fault);
  for (std::size_t i = 0; i < extra; ++i) body.push_back(static_cast<std::uint8_t>(i * 13));
  return body;
}

}  // namespace t35::ua::testing
