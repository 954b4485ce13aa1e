// The simulated PLCs' request parser on arbitrary master bytes. The input is a script of
// steps, so that besides raw bytes the fuzzer can send frames whose BCC is right and reach
// the attachment states, services and pending writes behind the checks:
//   op % 8: 0 raw bytes, 1 Mailbox, 2 X-Request, 3 Attach, 4 Text Buffer (sealed),
//           5 the master's ACK, 6 the master falls silent mid-frame, 7 the line drops.
#include <cstddef>
#include <cstdint>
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
      // Every frame the PLCs send is whole and bounded.
      if (e.kind == LineEvent::Kind::kSent && (e.bytes.empty() || e.bytes.size() > 0x10000)) {
        __builtin_trap();
      }
    }
    events.clear();
  }
  return 0;
}
