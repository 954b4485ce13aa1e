// Feeds arbitrary line bytes to the SNP and SNP-X reply reception and to a whole exchange.
// Byte 0 picks the path, bytes 1..2 the X-Response length the request layer would announce;
// the rest is what the PLC sends. Property: an X-Response read that succeeds gives exactly the
// data asked for, never more nor less (a write reply gives none).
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
  const std::span<const std::uint8_t> wire(data + 3, size - 3);

  t35::FakeClock clock;
  Port p = MakePort(&clock);
  p.line->Feed(wire);
  t35::Bytes out;
  switch (mode % 4) {
    case 0:
      t35::ReceiveSnpReply(*p.port, "FUZZ", &out);
      break;
    case 1:
      if (t35::ReceiveXReply(*p.port, "FUZZ", x_length, &out).ok() && !out.empty() &&
          out.size() != x_length - t35::kXResponseOverhead) {
        std::abort();
      }
      break;
    case 2:
      t35::ParseSnpReply(wire);
      break;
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
      // Purge happens first, so the reply is fed after the first write.
      p.line->Purge(true, false);
      const t35::Bytes reply(wire.begin(), wire.end());
      bool fed = false;
      p.line->OnWrite([&](std::span<const std::uint8_t>) {
        if (!fed) p.line->Feed(reply);
        fed = true;
      });
      t35::SnpOutcome outcome;
      if (t35::Succeeded(
              t35::Transact(*p.port, port_record, device, request, clock, &out, &outcome)) &&
          port_record.snpx() && out.size() != t35::BlockDataBytes(block)) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
