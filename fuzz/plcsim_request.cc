// The simulated PLCs' request parser on arbitrary master bytes. The input is a script of
// steps, so that besides raw bytes the fuzzer can send frames whose BCC is right and reach
// the attachment states, services and pending writes behind the checks:
//   op % 8: 0 raw bytes, 1 Mailbox, 2 X-Request, 3 Attach, 4 Text Buffer (sealed),
//           5 the master's ACK, 6 the master falls silent mid-frame, 7 the line drops.
// Property: with no fault injected, every frame the PLCs send is one the master accepts: a lone
// ACK, an Attach Response with its ASCII BCC, or a Mailbox, Text Buffer or X-Response with its
// BCC and the size its layout gives; a Text Buffer only after a Mailbox that announced it, at
// the length announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/plcsim/plc_line.h"

namespace {

using t35::Bytes;
using t35::plcsim::LineEvent;
using t35::plcsim::PlcLine;

// Takes up to n bytes from the input.
std::span<const std::uint8_t> Take(std::span<const std::uint8_t>& in, std::size_t n) {
  n = std::min(n, in.size());
  auto part = in.first(n);
  in = in.subspan(n);
  return part;
}

Bytes Frame(std::uint8_t type, std::span<const std::uint8_t> body, std::size_t size) {
  Bytes f(size, 0);
  f[0] = t35::kEsc;
  f[1] = type;
  std::copy_n(body.begin(), std::min(body.size(), size - 3), f.begin() + 2);
  return f;
}

// A frame the master's reception takes whole, its check code included.
bool Acceptable(const Bytes& f) {
  if (f.size() == 1) return f[0] == t35::kAck;
  if (f.size() < 2 || f[0] != t35::kEsc || f.size() > 0x10000) return false;
  switch (f[1]) {
    case t35::kFrameAttachResponse:
      return t35::CheckAttachBcc(f);
    case t35::kFrameMailbox:
      return f.size() == t35::kMailboxSize && t35::CheckBcc(f);
    case t35::kFrameText:
      return f.size() >= t35::kTextOverhead && t35::CheckBcc(f);
    case t35::kFrameX:
      return f.size() >= t35::kXResponseOverhead &&
             f.size() == t35::GetLe16(&f[t35::kXRespLength]) + t35::kXResponseOverhead &&
             t35::CheckBcc(f);
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<t35::plcsim::PlcConfig> kPlcs = [] {
    std::vector<t35::plcsim::PlcConfig> plcs = {{"A", t35::SnpDialect::kSnp},
                                                {"B", t35::SnpDialect::kSnpX}};
    // Small memories: quick to make for every input, and their ends are easy to reach.
    plcs[0].sizes.fill(512);
    plcs[1].sizes.fill(100);
    return plcs;
  }();
  PlcLine line(kPlcs);
  std::vector<LineEvent> events;
  std::span<const std::uint8_t> in(data, size);
  std::uint8_t seq = 0;
  std::size_t announced_text = 0;  // of the last Mailbox sent, 0 when it announced none
  while (!in.empty()) {
    const std::uint8_t op = in[0];
    in = in.subspan(1);
    Bytes bytes;
    switch (op % 8) {
      case 0: {
        const auto n = in.empty() ? 0 : in[0] % 64;
        if (!in.empty()) in = in.subspan(1);
        const auto raw = Take(in, n);
        bytes.assign(raw.begin(), raw.end());
        break;
      }
      case 1:
        bytes = Frame(t35::kFrameMailbox, Take(in, 36), t35::kMailboxSize);
        bytes[t35::kMbxSequence] = (op & 0x80) ? seq++ : bytes[t35::kMbxSequence];
        t35::SealFrame(bytes);
        break;
      case 2:
        bytes = Frame(t35::kFrameX, Take(in, 21), t35::kXRequestSize);
        t35::SealFrame(bytes);
        break;
      case 3: {
        bytes = Frame(t35::kFrameAttach, Take(in, 20), t35::kAttachSize);
        const auto bcc = t35::AsciiBcc(std::span(bytes).first(t35::kAttachBcc));
        bytes[t35::kAttachBcc] = bcc[0];
        bytes[t35::kAttachBcc + 1] = bcc[1];
        break;
      }
      case 4: {
        const auto n = in.empty() ? 0 : in[0];
        if (!in.empty()) in = in.subspan(1);
        bytes = t35::BuildTextBuffer(Take(in, n));
        break;
      }
      case 5:
        bytes = {t35::kAck, 0x00};
        break;
      case 6:
        line.AbandonFrame(&events);
        break;
      default:
        line.Reset();
    }
    line.Feed(bytes, &events);
    for (const LineEvent& e : events) {
      if (e.kind != LineEvent::Kind::kSent) continue;
      if (!Acceptable(e.bytes)) std::abort();
      if (e.bytes.size() == 1) continue;
      if (e.bytes[1] == t35::kFrameText && e.bytes.size() != announced_text) std::abort();
      if (e.bytes[1] == t35::kFrameMailbox) {
        announced_text = e.bytes[t35::kMbxNextType] == t35::kFrameText
                             ? t35::GetLe16(&e.bytes[t35::kMbxNextLength])
                             : 0;
      }
    }
    events.clear();
  }
  return 0;
}
