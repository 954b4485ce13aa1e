/*
 * Feed collects one chunk over any number of calls, filling buffer_ first to the header size and
 * then to the size that header_ states; Pop empties it for the next chunk.
 */
#include "frontend/opcua/chunk_framer.h"

#include <algorithm>

#include "frontend/opcua/ua_status.h"

namespace t35::ua {

std::size_t ChunkFramer::Feed(std::span<const std::uint8_t> data) {
  if (ready_ || status_ != kGood) return 0;
  std::size_t taken = 0;
  if (!have_header_) {
    const std::size_t n = std::min(kMessageHeaderSize - buffer_.size(), data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    taken = n;
    if (buffer_.size() < kMessageHeaderSize) return taken;
    if (const StatusCode s = DecodeMessageHeader(buffer_, &header_); s != kGood) {
      status_ = s;
      return taken;
    }
    if (header_.size > max_chunk_size_) {
      status_ = kBadTcpMessageTooLarge;
      return taken;
    }
    have_header_ = true;
    buffer_.reserve(header_.size);
  }
  // The stated size counts the header, which is already in buffer_: a size of 20 leaves 12 bytes
  // to take. A size of 8 takes nothing here and the chunk is ready at once.
  const std::size_t n = std::min<std::size_t>(header_.size - buffer_.size(), data.size() - taken);
  const auto from = data.begin() + static_cast<std::ptrdiff_t>(taken);
  buffer_.insert(buffer_.end(), from, from + static_cast<std::ptrdiff_t>(n));
  taken += n;
  ready_ = buffer_.size() == header_.size;
  return taken;
}

void ChunkFramer::Pop() {
  buffer_.clear();
  have_header_ = false;
  ready_ = false;
}

}  // namespace t35::ua
