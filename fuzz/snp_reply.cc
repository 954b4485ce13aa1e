// Feeds arbitrary line bytes to the SNP and SNP-X reply reception, the SNP frame parser and a
// whole exchange. Byte 0 picks the path (and with 0x40 has the receptions' frames sealed with
// their BCC, so that what lies behind the check is reached), bytes 1..2 the X-Response length
// the request layer would announce; the rest is what the PLC sends. Properties:
// - a reception or exchange gives data exactly when its outcome is good: a failure hands on
//   nothing, and its outcome carries PLC status bytes only for a NAK or a PLC error and an OS
//   error only for a line error;
// - reply data never exceed the frame buffer less the frame's own bytes, and are bytes the PLC
//   sent, in order;
// - an SNP-X read that succeeds gives exactly the data asked for (a write reply gives none);
// - the parser finds data only inside the frame, and a Mailbox received whole is taken as data
//   exactly when the parser says it holds data, and as the same data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/clock.h"
#include "platform/fake_serial_line.h"
#include "platform/trace.h"
#include "server/snp/memory_model.h"
#include "server/snp/snp_codec.h"
#include "server/snp/snp_link.h"

namespace {

// Mode bit: the receptions' frames are sealed with their BCC before they are fed.
constexpr std::uint8_t kSealFrames = 0x40;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A reception's outcome against the data it gave; `data_room` is what the frame buffer holds
// besides the frame's own bytes.
void CheckReception(const t35::SnpOutcome& outcome, const t35::Bytes& data,
                    std::span<const std::uint8_t> wire, std::size_t data_room) {
  if (!outcome.ok()) {
    Check(data.empty());
    Check(outcome.fault == t35::SnpFault::kNak || outcome.fault == t35::SnpFault::kPlcError ||
          (outcome.plc_major == 0 && outcome.plc_minor == 0));
    Check(outcome.fault == t35::SnpFault::kLineError || outcome.os_error == 0);
    return;
  }
  Check(data.size() <= data_room);
  Check(data.empty() ||
        std::search(wire.begin(), wire.end(), data.begin(), data.end()) != wire.end());
}

// Seals the frame of `length` bytes from the first ESC at or after `from`; returns where that
// frame starts, or the size when no whole frame is there.
std::size_t SealFrameAt(t35::Bytes& bytes, std::size_t from, std::size_t length) {
  const std::size_t start = static_cast<std::size_t>(
      std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), t35::kEsc) -
      bytes.begin());
  if (length == 0 || bytes.size() - start < length) return bytes.size();
  t35::SealFrame(std::span(bytes).subspan(start, length));
  return start;
}

// The frames an SNP reply holds: after the ACK, a Mailbox and the Text Buffer it announces.
void SealSnpReply(t35::Bytes& bytes) {
  const std::size_t ack =
      static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), t35::kAck) - bytes.begin());
  if (ack == bytes.size()) return;
  const std::size_t mailbox = SealFrameAt(bytes, ack + 1, t35::kMailboxSize);
  if (mailbox == bytes.size()) return;
  SealFrameAt(bytes, mailbox + t35::kMailboxSize,
              t35::GetLe16(&bytes[mailbox + t35::kMbxNextLength]));
}

struct Port {
  t35::FakeSerialLine* line;
  std::unique_ptr<t35::SerialPort> port;
};

Port MakePort(t35::Clock* clock) {
  auto owned = std::make_unique<t35::FakeSerialLine>(clock);
  Port p{owned.get(), std::make_unique<t35::SerialPort>(std::move(owned))};
  p.port->Open("FUZZ");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool traced = [] {
    t35::set_trace_file_name_new("/tmp/fuzz_snp_reply.tbl");
    return true;
  }();
  (void)traced;
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t x_length = static_cast<std::size_t>(data[1] | (data[2] << 8)) % 600;
  const bool seal = (mode & kSealFrames) != 0;
  t35::Bytes line_bytes(data + 3, data + size);
  if (seal && mode % 4 == 0) SealSnpReply(line_bytes);
  if (seal && mode % 4 == 1) SealFrameAt(line_bytes, 0, x_length);
  const std::span<const std::uint8_t> wire(line_bytes);

  t35::FakeClock clock;
  Port p = MakePort(&clock);
  // The receptions read the bytes as they are; the parser and the exchange feed their own.
  if (mode % 4 < 2) p.line->Feed(wire);
  t35::Bytes out;
  switch (mode % 4) {
    case 0: {
      const t35::SnpOutcome outcome = t35::ReceiveSnpReply(*p.port, "FUZZ", &out);
      CheckReception(outcome, out, wire, t35::kFrameBufferSize - t35::kTextOverhead);
      // PLC status of the SNP-X kind never comes from an SNP reply.
      Check(outcome.fault != t35::SnpFault::kPlcError);
      break;
    }
    case 1: {
      const t35::SnpOutcome outcome = t35::ReceiveXReply(*p.port, "FUZZ", x_length, &out);
      CheckReception(outcome, out, wire, t35::kFrameBufferSize - t35::kXResponseOverhead);
      Check(!outcome.ok() || out.empty() || out.size() == x_length - t35::kXResponseOverhead);
      break;
    }
    case 2: {
      // Reception hands the parser frames of at most the frame buffer.
      const auto frame = wire.first(std::min(wire.size(), t35::kFrameBufferSize));
      const t35::SnpReply reply = t35::ParseSnpReply(frame);
      const bool holds_data =
          reply.kind == t35::SnpReplyKind::kData || reply.kind == t35::SnpReplyKind::kTextFollows;
      Check(holds_data || reply.data.empty());
      Check(reply.data.empty() ||
            (reply.data.data() >= frame.data() &&
             reply.data.data() + reply.data.size() <= frame.data() + frame.size()));
      Check(reply.data.size() <= t35::kFrameBufferSize - t35::kTextOverhead);
      if (frame.size() != t35::kMailboxSize) break;
      // The same Mailbox, whole and sealed, as the reply to a request.
      t35::Bytes sealed{t35::kAck};
      sealed.insert(sealed.end(), frame.begin(), frame.end());
      sealed[1] = t35::kEsc;
      t35::SealFrame(std::span(sealed).subspan(1));
      const std::span<const std::uint8_t> mailbox = std::span(sealed).subspan(1);
      const t35::SnpReply parsed = t35::ParseSnpReply(mailbox);
      p.line->Feed(sealed);
      const t35::SnpOutcome outcome = t35::ReceiveSnpReply(*p.port, "FUZZ", &out);
      Check(outcome.ok() == (parsed.kind == t35::SnpReplyKind::kData));
      Check(!outcome.ok() || std::ranges::equal(out, parsed.data));
      Check(outcome.fault != t35::SnpFault::kNak || parsed.kind == t35::SnpReplyKind::kNegative);
      break;
    }
    default: {
      // A whole exchange: the bytes answer whatever the link sends, attach included.
      t35::SnpPortRecord port_record;
      port_record.protocol_mode = (mode & 0x10) ? 1 : 0;
      t35::SnpDeviceRecord device;
      device.snp_id = "FUZZ";
      device.attached = (mode & 0x20) ? 1 : 0;
      t35::Bytes request;
      const t35::SnpBlock block{t35::kMemR, 1, 1u + (data[1] % 64u)};
      t35::BuildReadRequest(block, t35::DialectOf(port_record), &request);
      // The exchange purges the line first, so the reply is fed after its first write.
      const t35::Bytes reply(wire.begin(), wire.end());
      bool fed = false;
      p.line->OnWrite([&](std::span<const std::uint8_t>) {
        if (!fed) p.line->Feed(reply);
        fed = true;
      });
      t35::SnpOutcome outcome;
      const bool succeeded = t35::Succeeded(
          t35::Transact(*p.port, port_record, device, request, clock, &out, &outcome));
      Check(succeeded == outcome.ok());
      CheckReception(outcome, out, wire,
                     t35::kFrameBufferSize -
                         (port_record.snpx() ? t35::kXResponseOverhead : t35::kTextOverhead));
      Check(!succeeded || !port_record.snpx() || out.size() == t35::BlockDataBytes(block));
      break;
    }
  }
  return 0;
}
