// Item values from arbitrary PLC replies: a read batch of one item of any layout whose blocks
// all get the same fuzzed reply data. A reply too short for its block must never yield a value
// with good quality; nothing may read outside the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "platform/fake_serial_line.h"
#include "server/snp/device_request.h"
#include "server/snp/item_access.h"
#include "server/snp/snp_scanner.h"

namespace {

class ReplayTransport final : public t35::BlockTransport {
 public:
  explicit ReplayTransport(std::span<const std::uint8_t> reply) : reply_(reply) {}
  t35::HResult BuildReadRequest(const t35::SnpBlock&, t35::SnpDialect, t35::Bytes* f) override {
    f->assign(8, 0);
    return t35::S_OK;
  }
  t35::HResult BuildWriteRequest(const t35::SnpBlock&, t35::SnpDialect,
                                 t35::SnpWriteRequest*) override {
    return t35::E_NOTIMPL;
  }
  t35::HResult Transact(t35::SerialPort&, t35::SnpPortRecord&, t35::SnpDeviceRecord&,
                        std::span<const std::uint8_t>, t35::Clock&, t35::Bytes* reply,
                        t35::SnpOutcome*) override {
    reply->assign(reply_.begin(), reply_.end());
    return t35::S_OK;
  }

 private:
  std::span<const std::uint8_t> reply_;
};

constexpr int kDataTypes[] = {t35::kTypeBool,  t35::kTypeInt,  t35::kTypeDint,   t35::kTypeUint,
                              t35::kTypeUdint, t35::kTypeReal, t35::kTypeString, 5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  t35::SnpItem item;
  item.layout.memory_type = data[0] % 13;
  item.layout.data_type = kDataTypes[data[1] % 8];
  item.layout.string_length = data[2];
  item.layout.is_array = (data[3] & 1) != 0;
  item.layout.element_count = data[4];
  item.layout.lower_bound = static_cast<std::int8_t>(data[5]);
  item.layout.bit_field = {(data[3] & 2) != 0, static_cast<std::uint8_t>(data[6] % 20),
                           static_cast<std::uint8_t>(data[6] / 20)};
  item.address = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
  t35::SnpDeviceRecord device;
  device.word_swap = (data[3] & 4) != 0;
  device.bit_reversal = (data[3] & 8) != 0;
  device.model_code = data[9] % 17;
  device.model_row[1] = data[9];
  device.model_row[3] = data[9] / 2;
  device.bit_gap = data[9] % 5;
  device.word_gap = data[9] % 3;
  t35::SnpPortRecord port;
  port.serial.file_name = "/dev/fuzz";
  item.device = {&port, &device};

  t35::FakeClock clock;
  ReplayTransport transport(std::span(data + 10, size - 10));
  t35::SnpScanner scanner(t35::SnpScannerOptions{
      &clock, &transport, [] { return std::make_unique<t35::FakeSerialLine>(); }, 0});
  t35::DeviceRequest read(t35::RequestKind::kRead, scanner, nullptr);
  if (t35::Failed(t35::RegisterItem(read, item))) return 0;
  if (t35::Failed(read.Plan())) std::abort();
  read.Run();
  t35::Variant value;
  t35::FileTime timestamp = 0;
  std::uint16_t quality = 0;
  if (t35::Succeeded(t35::ReadItem(read, item, &value, &timestamp, &quality))) {
    if ((quality == t35::kQualityGood) == value.is_empty()) std::abort();
    if (quality == t35::kQualityGood) {
      // Good quality only when every block's reply covered the block.
      for (const t35::BlockResult& r : *read.Results(device)) {
        if (r.status == t35::BlockStatus::kData &&
            r.data.size() < t35::BlockDataBytes({r.memory_type, r.first, r.count})) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
