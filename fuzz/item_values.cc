// Item values from arbitrary PLC replies: a read batch of one item of any layout whose blocks
// all get the same fuzzed reply data. A reply too short for its block must never yield a value
// with good quality; nothing may read outside the reply. And the item codec's round trip: a
// value decoded from the registers of a writable item encodes back (over the same registers, as a
// write leaves the item's other registers as they are in the PLC) to registers that decode to the
// same value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/fake_serial_line.h"
#include "server/snp/device_request.h"
#include "server/snp/item_access.h"
#include "server/snp/item_codec.h"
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

void Check(bool ok) {
  if (!ok) std::abort();
}

// Equal values, a NaN matching a NaN (a REAL register pair may hold any pattern).
bool Same(const t35::Variant& a, const t35::Variant& b) {
  if (a == b) return true;
  if (a.vt() == t35::VT_R4 && b.vt() == t35::VT_R4) return std::isnan(a.r4()) && std::isnan(b.r4());
  if (!a.is_array() || a.vt() != b.vt()) return false;
  const t35::SafeArray& x = a.array();
  const t35::SafeArray& y = b.array();
  if (x.lower_bound != y.lower_bound || x.elements.size() != y.elements.size()) return false;
  for (std::size_t i = 0; i < x.elements.size(); ++i) {
    if (!Same(x.elements[i], y.elements[i])) return false;
  }
  return true;
}

// Decode, encode over the same registers, decode again: the same value.
void CheckRoundTrip(t35::ItemLayout layout, bool word_swap, std::span<const std::uint8_t> bytes) {
  // A bit field makes a word item read-only: it is not applied on write, so no round trip.
  if (layout.bit_field.enabled) return;
  layout.word_swap = word_swap;
  std::vector<std::uint16_t> registers(bytes.size() / 2);
  for (std::size_t i = 0; i < registers.size(); ++i) {
    registers[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  t35::Variant value;
  if (t35::Failed(t35::DecodeRegisters(layout, registers, &value))) return;
  std::vector<std::uint16_t> encoded;
  Check(t35::Succeeded(t35::EncodeRegisters(layout, value, &encoded)));
  Check(encoded.size() <= registers.size());
  std::copy(encoded.begin(), encoded.end(), registers.begin());
  t35::Variant again;
  Check(t35::Succeeded(t35::DecodeRegisters(layout, registers, &again)));
  Check(Same(value, again));
}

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

  CheckRoundTrip(item.layout, device.word_swap, std::span(data + 10, size - 10));

  t35::FakeClock clock;
  ReplayTransport transport(std::span(data + 10, size - 10));
  t35::SnpScanner scanner(t35::SnpScannerOptions{
      &clock, &transport, [] { return std::make_unique<t35::FakeSerialLine>(); }, 0});
  t35::DeviceRequest read(t35::RequestKind::kRead, scanner, nullptr);
  if (t35::Failed(t35::RegisterItem(read, item))) return 0;
  if (t35::Failed(read.Plan())) std::abort();
  read.Run();
  t35::DataValue read_value;
  if (t35::Succeeded(t35::ReadItem(read, item, &read_value))) {
    const std::uint16_t quality = read_value.quality;
    if ((quality == t35::kQualityGood) == read_value.value.is_empty()) std::abort();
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
