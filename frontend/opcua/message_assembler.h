// Gathers the opened chunks of MSG messages into whole request bodies. Intermediate ('C')
// chunks are kept per request id until the final ('F') one; an abort ('A') drops what was kept
// for its id. Each message is held to the negotiated max message size (the sum of its body
// bytes) and max chunk count (0: no limit); at most kMaxPartialMessages messages may be in
// progress at once, so the assembler holds at most that many messages of the max size.
// A message over a limit is rejected once, as soon as it passes it; the rest of its chunks are
// then dropped up to and including its final or abort chunk.
// Threads: one assembler per channel, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "frontend/opcua/ua_transport.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

// One chunk after its security was removed: its chunk type, request id and body bytes.
struct ChunkPart {
  std::uint8_t chunk_type = kChunkFinal;
  std::uint32_t request_id = 0;
  std::span<const std::uint8_t> body;
};

struct AssembledMessage {
  enum class Kind {
    kPending,   // the chunk was kept (or dropped); nothing to do yet
    kComplete,  // `body` is the whole message of `request_id`
    kAborted,   // the client aborted the message of `request_id`
    kRejected,  // the message of `request_id` passed a limit (`status` kBadRequestTooLarge);
                // `body` holds what had arrived, to find the request's handle
    kFailed,    // more than kMaxPartialMessages in progress (`status`
                // kBadTcpNotEnoughResources): the channel closes
  };
  Kind kind = Kind::kPending;
  StatusCode status = 0;
  std::uint32_t request_id = 0;
  std::vector<std::uint8_t> body;
};

class MessageAssembler {
 public:
  static constexpr std::size_t kMaxPartialMessages = 16;

  MessageAssembler(std::uint32_t max_message_size, std::uint32_t max_chunk_count)
      : max_message_size_(max_message_size), max_chunk_count_(max_chunk_count) {}

  AssembledMessage Add(const ChunkPart& part);
  // Messages in progress (rejected ones included until their last chunk).
  std::size_t partial_count() const { return partial_.size(); }

 private:
  struct Partial {
    std::vector<std::uint8_t> body;
    std::uint32_t chunks = 0;
    bool rejected = false;
  };
  bool OverLimits(std::size_t size, std::uint32_t chunks) const;

  std::uint32_t max_message_size_;
  std::uint32_t max_chunk_count_;
  std::map<std::uint32_t, Partial> partial_;
};

}  // namespace t35::ua
