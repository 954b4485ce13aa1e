#include "server/snp/snp_frames.h"

#include <algorithm>

namespace t35 {

namespace {

// Writes the ASCII BCC of the bytes before kAttachBcc into the Attach frame's last two bytes.
void SealAttach(Bytes& f) {
  const auto bcc = AsciiBcc(std::span(f).first(kAttachBcc));
  f[kAttachBcc] = bcc[0];
  f[kAttachBcc + 1] = bcc[1];
}

}  // namespace

SnpId MakeSnpId(std::string_view id) {
  SnpId out{};
  const std::size_t n = std::min(id.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(id[i]);
  return out;
}

std::uint8_t Bcc(std::span<const std::uint8_t> bytes) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes) {
    const std::uint8_t x = acc ^ b;
    acc = static_cast<std::uint8_t>((x << 1) | (x >> 7));
  }
  return acc;
}

std::array<std::uint8_t, 2> AsciiBcc(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint8_t bcc = Bcc(bytes);
  return {static_cast<std::uint8_t>(kHex[bcc >> 4]), static_cast<std::uint8_t>(kHex[bcc & 0x0F])};
}

void SealFrame(std::span<std::uint8_t> frame) {
  if (frame.empty()) return;
  frame.back() = Bcc(frame.first(frame.size() - 1));
}

bool CheckBcc(std::span<const std::uint8_t> frame) {
  return !frame.empty() && frame.back() == Bcc(frame.first(frame.size() - 1));
}

bool CheckAttachBcc(std::span<const std::uint8_t> frame) {
  if (frame.size() != kAttachSize) return false;
  const auto bcc = AsciiBcc(frame.first(kAttachBcc));
  return frame[kAttachBcc] == bcc[0] && frame[kAttachBcc + 1] == bcc[1];
}

Bytes BuildAttach(const SnpId& id) {
  Bytes f(kAttachSize, 0);
  f[0] = kEsc;
  f[1] = kFrameAttach;
  std::copy(id.begin(), id.end(), f.begin() + kAttachSnpId);
  std::copy(kAttachTailBytes.begin(), kAttachTailBytes.end(), f.begin() + kAttachTail);
  f[kAttachEtb] = kEtb;
  SealAttach(f);
  return f;
}

Bytes BuildMailbox(std::uint8_t type, const std::array<std::uint8_t, 4>& destination,
                   std::span<const std::uint8_t> body, std::uint8_t next_type,
                   std::uint16_t next_length) {
  Bytes f(kMailboxSize, 0);
  f[0] = kEsc;
  f[1] = kFrameMailbox;
  f[kMbxType] = type;
  std::copy(kMbxSourceAddress.begin(), kMbxSourceAddress.end(), f.begin() + kMbxSource);
  std::copy(destination.begin(), destination.end(), f.begin() + kMbxDestination);
  std::copy_n(body.begin(), std::min(body.size(), kMbxBodySize), f.begin() + kMbxBody);
  f[kMbxEtb] = kEtb;
  f[kMbxNextType] = next_type;
  PutLe16(&f[kMbxNextLength], next_length);
  SealFrame(f);
  return f;
}

Bytes BuildTextBuffer(std::span<const std::uint8_t> data) {
  Bytes f(data.size() + kTextOverhead, 0);
  f[0] = kEsc;
  f[1] = kFrameText;
  std::copy(data.begin(), data.end(), f.begin() + kTextData);
  f[kTextData + data.size()] = kEtb;
  SealFrame(f);
  return f;
}

Bytes BuildXRequest(const SnpId& id, std::uint8_t code, std::uint8_t selector, std::uint16_t offset,
                    std::uint16_t length, std::uint16_t inline_data, std::uint8_t next_type,
                    std::uint16_t next_length) {
  Bytes f(kXRequestSize, 0);
  f[0] = kEsc;
  f[1] = kFrameX;
  std::copy(id.begin(), id.end(), f.begin() + kXSnpId);
  f[kXRequestCode] = code;
  f[kXSelector] = selector;
  PutLe16(&f[kXOffset], offset);
  PutLe16(&f[kXLength], length);
  PutLe16(&f[kXInlineData], inline_data);
  f[kXEtb] = kEtb;
  f[kXNextType] = next_type;
  PutLe16(&f[kXNextLength], next_length);
  SealFrame(f);
  return f;
}

Bytes BuildXAttach() { return BuildXRequest(kBroadcastSnpId, kXCodeAttach, 0, 0, 0); }

Bytes BuildLinkParameterRequest() {
  return BuildMailbox(kMbxRequest, kMbxLinkDestination, kLinkParameterBody);
}

Bytes BuildPrivilegeRequest() {
  return BuildMailbox(kMbxRequest, kMbxServiceDestination, kPrivilegeBody);
}

Bytes BuildAttachResponse(const SnpId& id) {
  Bytes f(kAttachSize, 0);
  f[0] = kEsc;
  f[1] = kFrameAttachResponse;
  std::copy(id.begin(), id.end(), f.begin() + kAttachSnpId);
  f[kAttachEtb] = kEtb;
  SealAttach(f);
  return f;
}

Bytes BuildReplyMailbox(std::uint8_t sequence, std::uint8_t type,
                        const std::array<std::uint8_t, 4>& source, std::uint8_t major,
                        std::uint8_t minor, std::span<const std::uint8_t> data,
                        std::uint8_t next_type, std::uint16_t next_length) {
  Bytes f(kMailboxSize, 0);
  f[0] = kEsc;
  f[1] = kFrameMailbox;
  f[kMbxSequence] = sequence;
  f[kMbxType] = type;
  std::copy(source.begin(), source.end(), f.begin() + kMbxSource);
  std::copy(kMbxSourceAddress.begin(), kMbxSourceAddress.end(), f.begin() + kMbxDestination);
  f[kMbxBody] = kBodyPacketNumber;
  f[kMbxBody + 1] = kBodyPacketCount;
  f[kMbxReplyMajor] = major;
  f[kMbxReplyMinor] = minor;
  std::copy_n(data.begin(), std::min(data.size(), kShortReplyData), f.begin() + kMbxReplyData);
  f[kMbxEtb] = kEtb;
  f[kMbxNextType] = next_type;
  PutLe16(&f[kMbxNextLength], next_length);
  SealFrame(f);
  return f;
}

Bytes BuildXResponse(std::uint8_t code, std::uint8_t major, std::uint8_t minor,
                     std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  Bytes f(kXResponseOverhead + n, 0);
  f[0] = kEsc;
  f[1] = kFrameX;
  f[kXRespCode] = code;
  f[kXRespMajor] = major;
  f[kXRespMinor] = minor;
  PutLe16(&f[kXRespLength], static_cast<std::uint16_t>(n));
  std::copy(data.begin(), data.end(), f.begin() + kXRespData);
  f[kXRespData + n] = kEtb;
  SealFrame(f);
  return f;
}

}  // namespace t35
