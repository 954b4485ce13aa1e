/*
 * Collects chunks by request id and tells the caller, one chunk at a time, whether a message
 * became complete, aborted or rejected. A slot is opened by a message's first non-final chunk and
 * freed by its final or abort chunk; in between it either gathers bytes or, once rejected,
 * swallows them.
 */
#include "frontend/opcua/message_assembler.h"

#include "frontend/opcua/ua_status.h"

namespace t35::ua {

bool MessageAssembler::OverLimits(std::size_t size, std::uint32_t chunks) const {
  if (max_message_size_ != 0 && size > max_message_size_) return true;
  return max_chunk_count_ != 0 && chunks > max_chunk_count_;
}

AssembledMessage MessageAssembler::Add(const ChunkPart& part) {
  AssembledMessage out;
  out.request_id = part.request_id;
  auto it = partial_.find(part.request_id);
  if (part.chunk_type == kChunkAbort) {
    if (it == partial_.end()) return out;
    const bool was_rejected = it->second.rejected;
    partial_.erase(it);
    // A rejected message was already answered; its abort only ends the dropping.
    if (!was_rejected) out.kind = AssembledMessage::Kind::kAborted;
    return out;
  }
  if (it == partial_.end()) {
    if (part.chunk_type == kChunkFinal) {
      // A message in one chunk needs no slot.
      if (OverLimits(part.body.size(), 1)) {
        out.kind = AssembledMessage::Kind::kRejected;
        out.status = kBadRequestTooLarge;
      } else {
        out.kind = AssembledMessage::Kind::kComplete;
      }
      out.body.assign(part.body.begin(), part.body.end());
      return out;
    }
    // Only a message that needs a new slot can fail here; those already in progress go on when the
    // table is full.
    if (partial_.size() >= kMaxPartialMessages) {
      out.kind = AssembledMessage::Kind::kFailed;
      out.status = kBadTcpNotEnoughResources;
      return out;
    }
    it = partial_.emplace(part.request_id, Partial{}).first;
  }
  Partial& p = it->second;
  const bool last = part.chunk_type == kChunkFinal;
  if (p.rejected) {
    if (last) partial_.erase(it);
    return out;
  }
  ++p.chunks;
  // Checked before the bytes are appended, so a kept body stays within the limit: with a maximum
  // of 100, 80 held and 30 arriving, the message is rejected and the 80 are handed out.
  if (OverLimits(p.body.size() + part.body.size(), p.chunks)) {
    out.kind = AssembledMessage::Kind::kRejected;
    out.status = kBadRequestTooLarge;
    out.body = std::move(p.body);
    if (out.body.empty()) out.body.assign(part.body.begin(), part.body.end());
    if (last) {
      partial_.erase(it);
    } else {
      // The slot stays, emptied and marked, so that later chunks of this id are not taken for a
      // new message.
      p = Partial{};
      p.rejected = true;
    }
    return out;
  }
  p.body.insert(p.body.end(), part.body.begin(), part.body.end());
  if (last) {
    out.kind = AssembledMessage::Kind::kComplete;
    out.body = std::move(p.body);
    partial_.erase(it);
  }
  return out;
}

}  // namespace t35::ua
