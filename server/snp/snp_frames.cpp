/*
 * Builds and checks the frames of both sides as plain byte vectors. Each builder starts from a
 * zeroed frame with ESC and its type, fills fields at the offsets of snp_frames.h and computes the
 * check code last, because the code covers everything before it. Attach frames carry that code as
 * two hex characters, the others as one raw byte. Whoever changes a byte of a finished frame must
 * seal it again.
 */
#include "server/snp/snp_frames.h"

#include <algorithm>

namespace t35 {

namespace {

// A zeroed frame of `size` bytes that starts with ESC and its type.
Bytes NewFrame(std::size_t size, std::uint8_t type) {
  // `size` must be at least 2 for the two writes below. Bytes no builder sets stay zero, and the
  // BCC covers them too.
  Bytes f(size, 0);
  f[0] = kEsc;
  f[1] = type;
  return f;
}

// An Attach-sized frame: the SNP ID, `tail` at kAttachTail, ETB and the ASCII BCC.
Bytes AttachFrame(std::uint8_t type, const SnpId& id, std::span<const std::uint8_t> tail) {
  Bytes f = NewFrame(kAttachSize, type);
  std::copy(id.begin(), id.end(), f.begin() + kAttachSnpId);
  // Up to 8 bytes fit between the ID and the ETB at 18; an empty tail leaves bytes 10..17 zero.
  std::copy(tail.begin(), tail.end(), f.begin() + kAttachTail);
  f[kAttachEtb] = kEtb;
  const auto bcc = AsciiBcc(std::span(f).first(kAttachBcc));
  f[kAttachBcc] = bcc[0];
  f[kAttachBcc + 1] = bcc[1];
  return f;
}

// A sealed Mailbox from `source` to `destination`.
Bytes MailboxFrame(std::uint8_t sequence, std::uint8_t type,
                   const std::array<std::uint8_t, 4>& source,
                   const std::array<std::uint8_t, 4>& destination,
                   std::span<const std::uint8_t> body, std::uint8_t next_type,
                   std::uint16_t next_length) {
  Bytes f = NewFrame(kMailboxSize, kFrameMailbox);
  f[kMbxSequence] = sequence;
  f[kMbxType] = type;
  std::copy(source.begin(), source.end(), f.begin() + kMbxSource);
  std::copy(destination.begin(), destination.end(), f.begin() + kMbxDestination);
  // A shorter body leaves the rest zero; the cap of 16 keeps a longer one from running into the
  // ETB and next-frame fields.
  std::copy_n(body.begin(), std::min(body.size(), kMbxBodySize), f.begin() + kMbxBody);
  f[kMbxEtb] = kEtb;
  f[kMbxNextType] = next_type;
  PutLe16(&f[kMbxNextLength], next_length);
  SealFrame(f);
  return f;
}

}  // namespace

SnpId MakeSnpId(std::string_view id) {
  // "PLC1" becomes 50 4C 43 31 00 00 00 00.
  SnpId out{};
  const std::size_t n = std::min(id.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(id[i]);
  return out;
}

std::uint8_t Bcc(std::span<const std::uint8_t> bytes) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes) {
    const std::uint8_t x = acc ^ b;
    // The shift is done in int, so the cast drops bit 8 while x >> 7 brings the top bit back at
    // the bottom. For 1B 54: 1B turns into 36, 36 ^ 54 = 62, result C4. The rotation makes order
    // count: 54 1B gives 67, where a plain XOR would give the same value for both.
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
  // back() and size() - 1 are not valid on an empty span.
  if (frame.empty()) return;
  frame.back() = Bcc(frame.first(frame.size() - 1));
}

bool CheckBcc(std::span<const std::uint8_t> frame) {
  return !frame.empty() && frame.back() == Bcc(frame.first(frame.size() - 1));
}

bool CheckAttachBcc(std::span<const std::uint8_t> frame) {
  // Must come first, as the fixed offsets below rely on 24 bytes. The comparison is exact, so
  // lower-case hex digits fail.
  if (frame.size() != kAttachSize) return false;
  const auto bcc = AsciiBcc(frame.first(kAttachBcc));
  return frame[kAttachBcc] == bcc[0] && frame[kAttachBcc + 1] == bcc[1];
}

Bytes BuildAttach(const SnpId& id) { return AttachFrame(kFrameAttach, id, kAttachTailBytes); }

Bytes BuildMailbox(std::uint8_t type, const std::array<std::uint8_t, 4>& destination,
                   std::span<const std::uint8_t> body, std::uint8_t next_type,
                   std::uint16_t next_length) {
  // Sequence 0 is already sealed in; a sender that stamps its own number at byte 8 has to call
  // SealFrame afterwards.
  return MailboxFrame(0, type, kMbxSourceAddress, destination, body, next_type, next_length);
}

Bytes BuildTextBuffer(std::span<const std::uint8_t> data) {
  Bytes f = NewFrame(data.size() + kTextOverhead, kFrameText);
  std::copy(data.begin(), data.end(), f.begin() + kTextData);
  // With 10 data bytes the frame has 18: data at 2..11, ETB at 12, four zero bytes, BCC at 17.
  f[kTextData + data.size()] = kEtb;
  SealFrame(f);
  return f;
}

Bytes BuildXRequest(const SnpId& id, std::uint8_t code, std::uint8_t selector, std::uint16_t offset,
                    std::uint16_t length, std::uint16_t inline_data, std::uint8_t next_type,
                    std::uint16_t next_length) {
  Bytes f = NewFrame(kXRequestSize, kFrameX);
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
  // The body reads 01 01 00 00 88 13 A8 61 E8 03 01, then zeros: 5000, 25000 and 1000 with the low
  // byte first.
  return BuildMailbox(kMbxRequest, kMbxLinkDestination, kLinkParameterBody);
}

Bytes BuildPrivilegeRequest() {
  return BuildMailbox(kMbxRequest, kMbxServiceDestination, kPrivilegeBody);
}

Bytes BuildAttachResponse(const SnpId& id) { return AttachFrame(kFrameAttachResponse, id, {}); }

Bytes BuildReplyMailbox(std::uint8_t sequence, std::uint8_t type,
                        const std::array<std::uint8_t, 4>& source, std::uint8_t major,
                        std::uint8_t minor, std::span<const std::uint8_t> data,
                        std::uint8_t next_type, std::uint16_t next_length) {
  MbxBody body{};
  body[0] = kBodyPacketNumber;
  body[1] = kBodyPacketCount;
  // The reply offsets count from the start of the frame, so the body's own start, 18, is taken
  // off: status at body bytes 2 and 3, data from 4.
  body[kMbxReplyMajor - kMbxBody] = major;
  body[kMbxReplyMinor - kMbxBody] = minor;
  std::copy_n(data.begin(), std::min(data.size(), kShortReplyData),
              body.begin() + (kMbxReplyData - kMbxBody));
  // Addresses are swapped against a request: the master's own address is the destination here.
  return MailboxFrame(sequence, type, source, kMbxSourceAddress, body, next_type, next_length);
}

Bytes BuildXResponse(std::uint8_t code, std::uint8_t major, std::uint8_t minor,
                     std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  Bytes f = NewFrame(kXResponseOverhead + n, kFrameX);
  f[kXRespCode] = code;
  f[kXRespMajor] = major;
  f[kXRespMinor] = minor;
  // The cast would wrap a size above 65535, hence the caller's 16-bit limit. Two data bytes give a
  // 17-byte frame with length 02 00, data at 9..10, ETB at 11 and the BCC at 16.
  PutLe16(&f[kXRespLength], static_cast<std::uint16_t>(n));
  std::copy(data.begin(), data.end(), f.begin() + kXRespData);
  f[kXRespData + n] = kEtb;
  SealFrame(f);
  return f;
}

}  // namespace t35
