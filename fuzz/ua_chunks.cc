// Feeds arbitrary bytes, as a client would send them, to the chunk layer and to a secure
// channel. The first 8 bytes steer: bytes 0..3 seed the pieces the stream is cut into, byte 4
// picks the largest chunk taken, bytes 5..7 the chunk size and chunk count of a split; the
// rest is the stream. Properties:
// - framing, opening and gathering the stream give the same messages and the same failure
//   however the stream is cut into pieces;
// - a secure channel fed the stream whole or in pieces sends the same bytes, hands on the same
//   requests and closes the same way;
// - splitting the stream as a message body and gathering its chunks again gives the body back,
//   in chunks within the buffer and count, with consecutive sequence numbers; a split refused
//   as too large is one that would pass the count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "frontend/opcua/chunk_framer.h"
#include "frontend/opcua/chunk_splitter.h"
#include "frontend/opcua/message_assembler.h"
#include "frontend/opcua/secure_channel.h"
#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_status.h"
#include "platform/clock.h"

namespace t35::ua {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSteeringBytes = 8;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Event {
  MessageType type = MessageType::kMessage;
  AssembledMessage::Kind kind = AssembledMessage::Kind::kPending;
  std::uint32_t request_id = 0;
  StatusCode status = 0;
  Bytes body;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Outcome {
  std::vector<Event> events;
  StatusCode failure = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Cuts `stream` into pieces of 1..max_piece bytes drawn from `seed` (one piece: the whole).
std::vector<std::span<const std::uint8_t>> Pieces(std::span<const std::uint8_t> stream,
                                                  std::uint32_t seed) {
  std::vector<std::span<const std::uint8_t>> pieces;
  if (seed == 0) {
    pieces.push_back(stream);
    return pieces;
  }
  std::minstd_rand random(seed);
  const std::size_t max_piece = 1 + seed % 64;
  while (!stream.empty()) {
    const std::size_t n = std::min<std::size_t>(stream.size(), 1 + random() % max_piece);
    pieces.push_back(stream.first(n));
    stream = stream.subspan(n);
  }
  return pieces;
}

// The chunk layer as a server's channel runs it, under None, without the channel's checks.
Outcome Assemble(const std::vector<std::span<const std::uint8_t>>& pieces, std::uint32_t max_chunk,
                 std::uint32_t max_message, std::uint32_t max_chunks) {
  const SecurityPolicyNone none;
  ChunkFramer framer(max_chunk);
  MessageAssembler assembler(max_message, max_chunks);
  Outcome out;
  for (std::span<const std::uint8_t> piece : pieces) {
    while (!piece.empty() && out.failure == kGood) {
      piece = piece.subspan(framer.Feed(piece));
      if (framer.status() != kGood) {
        out.failure = framer.status();
        break;
      }
      if (!framer.ready()) break;
      Event e;
      e.type = framer.header().type;
      if (!IsSecureConversation(e.type)) {
        e.body.assign(framer.chunk().begin(), framer.chunk().end());
        out.events.push_back(std::move(e));
        framer.Pop();
        continue;
      }
      ChunkHeaders headers;
      std::span<const std::uint8_t> plain;
      SequenceHeader sequence;
      e.status = DecodeChunkHeaders(framer.chunk(), &headers);
      if (e.status == kGood) e.status = OpenChunk(none, headers, framer.chunk(), &plain);
      if (e.status == kGood) e.status = DecodeSequenceHeader(plain, &sequence);
      if (e.status != kGood) {
        out.failure = e.status;
        break;
      }
      AssembledMessage m = assembler.Add(
          {headers.header.chunk_type, sequence.request_id, plain.subspan(kSequenceHeaderSize)});
      Check(m.kind != AssembledMessage::Kind::kComplete || m.body.size() <= max_message ||
            max_message == 0);
      Check(assembler.partial_count() <= MessageAssembler::kMaxPartialMessages);
      e.kind = m.kind;
      e.request_id = m.request_id;
      e.status = m.status;
      e.body = std::move(m.body);
      framer.Pop();
      if (e.kind == AssembledMessage::Kind::kFailed) out.failure = e.status;
      if (e.kind != AssembledMessage::Kind::kPending) out.events.push_back(std::move(e));
    }
    if (out.failure != kGood) break;
  }
  return out;
}

ChannelOutput RunChannel(const std::vector<std::span<const std::uint8_t>>& pieces) {
  FakeClock clock;
  ServerLimits limits;
  limits.max_message_size = 1 << 16;
  SecureChannel channel(7, limits, clock);
  ChannelOutput all;
  for (std::span<const std::uint8_t> piece : pieces) {
    ChannelOutput out;
    channel.OnReceive(piece, &out);
    for (auto& b : out.send) all.send.push_back(std::move(b));
    for (auto& r : out.requests) all.requests.push_back(std::move(r));
    if (out.close) {
      Check(!all.close);  // closes once
      all.close = true;
      all.close_status = out.close_status;
      all.reason = out.reason;
    }
  }
  return all;
}

bool SameOutput(const ChannelOutput& a, const ChannelOutput& b) {
  if (a.send != b.send || a.close != b.close || a.close_status != b.close_status) return false;
  if (a.requests.size() != b.requests.size()) return false;
  for (std::size_t i = 0; i < a.requests.size(); ++i) {
    if (a.requests[i].request_id != b.requests[i].request_id ||
        a.requests[i].body != b.requests[i].body) {
      return false;
    }
  }
  return true;
}

void CheckSplit(std::span<const std::uint8_t> body, std::uint32_t send_buffer,
                std::uint32_t max_chunks) {
  const SecurityPolicyNone none;
  ChunkHeaders headers;
  headers.header.type = MessageType::kMessage;
  headers.secure_channel_id = 3;
  headers.token_id = 4;
  TransportLimits limits;
  limits.send_buffer_size = send_buffer;
  limits.max_chunk_count = max_chunks;
  std::uint32_t sequence = 4294966270u;  // crosses the wrap for longer bodies
  std::vector<Bytes> chunks;
  const StatusCode s = SplitMessage(none, headers, 99, body, limits, &sequence, &chunks);
  const std::size_t per_chunk = MaxBodyPerChunk(none, false, send_buffer, 16);
  const std::size_t needed = std::max<std::size_t>(1, (body.size() + per_chunk - 1) / per_chunk);
  if (s != kGood) {
    Check(s == kBadResponseTooLarge && max_chunks != 0 && needed > max_chunks);
    Check(chunks.empty() && sequence == 4294966270u);
    return;
  }
  Check(chunks.size() == needed);
  Bytes stream;
  for (const Bytes& c : chunks) {
    Check(c.size() <= send_buffer);
    stream.insert(stream.end(), c.begin(), c.end());
  }
  const Outcome back = Assemble({stream}, send_buffer, 0, max_chunks);
  Check(back.failure == kGood && back.events.size() == 1);
  Check(back.events[0].kind == AssembledMessage::Kind::kComplete);
  Check(back.events[0].request_id == 99);
  Check(
      std::equal(body.begin(), body.end(), back.events[0].body.begin(), back.events[0].body.end()));
  std::uint32_t expected = 4294966270u;
  for (const Bytes& c : chunks) {
    SequenceHeader sh;
    Check(DecodeSequenceHeader(std::span(c).subspan(16), &sh) == kGood);
    Check(IsNextSequenceNumber(expected, sh.sequence_number));
    expected = sh.sequence_number;
  }
  Check(expected == sequence);
}

int Run(const std::uint8_t* data, std::size_t size) {
  if (size < kSteeringBytes) return 0;
  const std::uint32_t seed = static_cast<std::uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 |
                             static_cast<std::uint32_t>(data[3]) << 24;
  const std::uint32_t max_chunk = kMinBufferSize + 1024u * (data[4] % 64);
  const std::uint32_t send_buffer = kMinBufferSize + data[5] * 97u + data[6];
  const std::uint32_t max_chunks = data[7] % 8;
  const std::span<const std::uint8_t> stream(data + kSteeringBytes, size - kSteeringBytes);

  const auto whole = Pieces(stream, 0);
  const auto cut = Pieces(stream, seed | 1);
  const std::uint32_t max_message = static_cast<std::uint32_t>(data[4]) * 256;
  Check(Assemble(whole, max_chunk, max_message, max_chunks) ==
        Assemble(cut, max_chunk, max_message, max_chunks));
  Check(SameOutput(RunChannel(whole), RunChannel(cut)));
  CheckSplit(stream, send_buffer, max_chunks);
  return 0;
}

}  // namespace
}  // namespace t35::ua

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return t35::ua::Run(data, size);
}
