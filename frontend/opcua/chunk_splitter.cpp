/*
 * Works out how much body fits in a chunk, checks the message against the limits, then seals the
 * body slice by slice under consecutive sequence numbers, handing over the result only once every
 * slice has sealed.
 */
#include "frontend/opcua/chunk_splitter.h"

#include <algorithm>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {
namespace {

// Bytes of the clear headers (message header, channel id, security header).
std::size_t ClearHeaderSize(const ChunkHeaders& headers) {
  // Measures by encoding into a scratch buffer and taking off the sequence header, so the size
  // follows whatever EncodeChunkStart writes for these headers.
  std::vector<std::uint8_t> scratch;
  BinaryWriter w(&scratch);
  EncodeChunkStart(w, headers, SequenceHeader{});
  return scratch.size() - kSequenceHeaderSize;
}

}  // namespace

StatusCode SplitMessage(const SecurityPolicy& policy, const ChunkHeaders& headers,
                        std::uint32_t request_id, std::span<const std::uint8_t> body,
                        const TransportLimits& limits, std::uint32_t* last_sequence,
                        std::vector<std::vector<std::uint8_t>>* chunks) {
  chunks->clear();
  const bool asymmetric = IsAsymmetric(headers.header.type);
  const std::size_t per_chunk =
      MaxBodyPerChunk(policy, asymmetric, limits.send_buffer_size, ClearHeaderSize(headers));
  if (per_chunk == 0) return kBadResponseTooLarge;
  if (limits.max_message_size != 0 && body.size() > limits.max_message_size) {
    return kBadResponseTooLarge;
  }
  // Rounds up: 250 bytes at 100 per chunk give 3 chunks of 100, 100 and 50. The max gives an empty
  // body one chunk.
  const std::size_t count = std::max<std::size_t>(1, (body.size() + per_chunk - 1) / per_chunk);
  const std::size_t max_count =
      headers.header.type == MessageType::kMessage ? limits.max_chunk_count : 1;
  // A max_chunk_count of 0 means no limit.
  if (max_count != 0 && count > max_count) return kBadResponseTooLarge;

  std::uint32_t sequence = *last_sequence;
  std::vector<std::vector<std::uint8_t>> made(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = i * per_chunk;
    const std::size_t n = std::min(per_chunk, body.size() - offset);
    ChunkHeaders h = headers;
    h.header.chunk_type = i + 1 == count ? kChunkFinal : kChunkIntermediate;
    sequence = NextSequenceNumber(sequence);
    if (const StatusCode s = SealChunk(policy, h, SequenceHeader{sequence, request_id},
                                       body.subspan(offset, n), &made[i]);
        s != kGood) {
      // `*chunks` stays empty and `*last_sequence` unchanged, as both are set only after the loop.
      return s;
    }
  }
  *last_sequence = sequence;
  *chunks = std::move(made);
  return kGood;
}

}  // namespace t35::ua
