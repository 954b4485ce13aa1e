// Cuts the byte stream of a connection into whole chunks. It reads the 8-byte header first and
// checks the message type, the chunk type and the size against the largest chunk accepted
// before it buffers anything more, so it never holds more than one chunk of at most that size.
// Until the Hello is answered that is 8192 bytes; then the negotiated receive buffer.
// A failure sticks: the connection sends an Error with it and closes.
// Threads: one framer per connection, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frontend/opcua/ua_transport.h"
#include "frontend/opcua/ua_types.h"

namespace t35::ua {

class ChunkFramer {
 public:
  explicit ChunkFramer(std::uint32_t max_chunk_size = kMinBufferSize)
      : max_chunk_size_(max_chunk_size) {}

  // The largest chunk taken from the next header on.
  void set_max_chunk_size(std::uint32_t size) { max_chunk_size_ = size; }

  // Takes bytes from the front of `data`, up to the end of the next chunk at most, and returns
  // how many it took. It takes nothing while a chunk is ready (until Pop) or after a failure.
  // Failures (status()):
  //   kBadTcpMessageTypeInvalid  unknown message or chunk type (see DecodeMessageHeader)
  //   kBadDecodingError          a size below the header's 8 bytes
  //   kBadTcpMessageTooLarge     a size above the largest chunk taken
  std::size_t Feed(std::span<const std::uint8_t> data);

  bool ready() const { return ready_; }
  // The ready chunk, header included (writable: a policy decrypts in place); valid until Pop.
  std::span<std::uint8_t> chunk() { return buffer_; }
  const MessageHeader& header() const { return header_; }
  // Drops the ready chunk.
  void Pop();

  StatusCode status() const { return status_; }

 private:
  std::uint32_t max_chunk_size_;
  std::vector<std::uint8_t> buffer_;
  MessageHeader header_;
  bool have_header_ = false;
  bool ready_ = false;
  StatusCode status_ = 0;
};

}  // namespace t35::ua
