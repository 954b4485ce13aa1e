// Splits an outgoing message body into sealed chunks that fit the peer's receive buffer, and
// keeps the message within the peer's max message size and max chunk count. Every chunk takes
// the channel's next sequence number. Only MSG is split; an OPN or CLO must fit one chunk.
// Threads: a plain function.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frontend/opcua/security_policy.h"
#include "frontend/opcua/ua_chunk.h"
#include "frontend/opcua/ua_transport.h"

namespace t35::ua {

// `headers` gives the type, channel id and security header shared by every chunk (its size,
// chunk type and secured offset are set here). `*last_sequence` is the sequence number sent
// last; it advances by one per chunk made.
//   kGood                 `*chunks` holds the chunks, 'C' then one 'F'
//   kBadResponseTooLarge  the body is over the max message size, needs more chunks than the
//                         max chunk count (or than one, for OPN and CLO), or not even an
//                         empty body fits a chunk; nothing is made and `*last_sequence` stays
//   another status        the policy failed to seal a chunk
StatusCode SplitMessage(const SecurityPolicy& policy, const ChunkHeaders& headers,
                        std::uint32_t request_id, std::span<const std::uint8_t> body,
                        const TransportLimits& limits, std::uint32_t* last_sequence,
                        std::vector<std::vector<std::uint8_t>>* chunks);

}  // namespace t35::ua
