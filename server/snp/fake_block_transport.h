// A PLC behind a fake block transport, for the polling engine's tests: request frames carry
// (kind, memory type, first, count) in the clear, the PLC's memory answers reads and takes
// writes, every exchange is logged, and faults can be set per device or per address. With it,
// the port and device records the tests plan for.
// Thread-safe: the port workers of a run may call Transact at the same time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "server/snp/block_transport.h"
#include "server/snp/memory_model.h"
#include "server/snp/snp_records.h"

namespace t35 {

// The two Build methods and Transact share one private frame format, so a frame must be built here
// to be understood here. Transact works in two locked stages: it logs the exchange and picks its
// fault, then, if there is none, it serves the memory.
class FakeBlockTransport final : public BlockTransport {
 public:
  // kFatal returns E_OUTOFMEMORY and leaves the outcome untouched, while kOutOfMemory throws
  // std::bad_alloc, so tests can tell a returned failure from an exception. kShortReply reports
  // success with a single byte, which leaves it to the caller to notice the length.
  enum class Fault { kNone, kTimeout, kOsError, kShortReply, kPlcError, kFatal, kOutOfMemory };
  struct Exchange {
    std::int32_t device;
    std::uint8_t kind;
    int memory_type;
    std::uint32_t first;
    std::uint32_t count;
  };

  HResult BuildReadRequest(const SnpBlock& b, SnpDialect, Bytes* frame) override {
    *frame = Header(kRead, b);
    return S_OK;
  }
  // The data area comes zeroed; the caller fills data_length bytes from data_offset before
  // Transact reads them.
  HResult BuildWriteRequest(const SnpBlock& b, SnpDialect, SnpWriteRequest* request) override {
    request->frame = Header(kWrite, b);
    request->data_offset = kHeader;
    request->data_length = DataBytes(b.memory_type, b.start, b.count);
    request->frame.resize(kHeader + request->data_length, 0);
    return S_OK;
  }
  HResult Transact(SerialPort&, SnpPortRecord&, SnpDeviceRecord& device,
                   std::span<const std::uint8_t> f, Clock&, Bytes* reply,
                   SnpOutcome* outcome) override {
    // Address and count travel low byte first: address 300 is sent as 0x2C, 0x01 and read back as
    // 0x2C | 0x01 << 8.
    const Exchange x{device.id, f[0], f[1], static_cast<std::uint32_t>(f[2] | (f[3] << 8)),
                     static_cast<std::uint32_t>(f[4] | (f[5] << 8))};
    Fault fault;
    {
      std::unique_lock lock(mu_);
      // Logged before the fault is chosen, so failed exchanges show up in log() too.
      log_.push_back(x);
      fault = FaultFor(x);
      // The wait gives up mu_ while it sleeps, so other devices' exchanges and MarkDone can go on.
      // It stores the predicate's last result: false means 20 seconds passed without the other
      // device being marked done.
      if (block_until_.contains(device.id)) {
        const std::int32_t other = block_until_[device.id];
        // Bounded so that a serial run fails the test instead of hanging it.
        other_done_seen_ = changed_.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return done_.contains(other); });
      }
    }
    // Cleared before the switch, so a fault that returns or throws leaves no bytes of an earlier
    // exchange in the reply.
    reply->clear();
    switch (fault) {
      case Fault::kTimeout:
        outcome->fault = SnpFault::kTimeout;
        return E_FAIL;
      case Fault::kOsError:
        outcome->fault = SnpFault::kLineError;
        outcome->os_error = 5;
        return E_FAIL;
      case Fault::kPlcError:
        outcome->fault = SnpFault::kPlcError;
        outcome->plc_major = 0x05;
        outcome->plc_minor = 0x02;
        return E_FAIL;
      case Fault::kFatal:
        return E_OUTOFMEMORY;
      case Fault::kOutOfMemory:
        throw std::bad_alloc();
      case Fault::kShortReply:
        reply->assign(1, 0xAA);
        return S_OK;
      case Fault::kNone:
        break;
    }
    std::lock_guard lock(mu_);
    std::vector<std::uint8_t>& mem = Memory(device.id, x.memory_type);
    const bool bits = IsBitMemory(x.memory_type);
    // Bit data starts on a byte boundary, at the nearest address of the form 8n + 1 at or below
    // the first one. For first = 13, 13 - 12 % 8 gives a0 = 9, so address 13 is bit 4 of the first
    // byte.
    const std::uint32_t a0 = x.first - (x.first - 1) % 8;
    if (x.kind == kRead) {
      const std::size_t n = DataBytes(x.memory_type, static_cast<std::uint16_t>(x.first), x.count);
      // A reply has at least 6 bytes, zero filled: one register gives 2 data bytes and 4 zeros.
      reply->assign(std::max<std::size_t>(n, 6), 0);
      for (std::size_t i = 0; i < n; ++i) {
        (*reply)[i] = bits ? Pack(mem, a0 + 8 * i) : mem[2 * (x.first - 1) + i];
      }
    } else {
      for (std::uint32_t k = 0; k < x.count; ++k) {
        if (bits) {
          // Position of the address within the packed data, counted from a0. Writing 3 bits from
          // address 7 has a0 = 1 and p = 6, 7, 8, so the last bit comes from bit 0 of the second
          // byte. Bits outside the range are not stored.
          const std::uint32_t p = x.first + k - a0;
          mem[x.first + k] = (f[kHeader + p / 8] >> (p % 8)) & 1u;
        } else {
          mem[2 * (x.first - 1 + k)] = f[kHeader + 2 * k];
          mem[2 * (x.first - 1 + k) + 1] = f[kHeader + 2 * k + 1];
        }
      }
      // A write is answered with six zero bytes and no data.
      reply->assign(6, 0);
    }
    return S_OK;
  }

  // Word memory: byte image; bit memory: one byte (0/1) per address, index = address.
  std::vector<std::uint8_t>& Memory(std::int32_t device, int memory_type) {
    // Takes no lock itself, because Transact calls it while holding mu_, which is not recursive.
    // The image is created zeroed on first use, so addresses that were never set read as 0.
    auto& m = memory_[{device, memory_type}];
    if (m.empty()) m.assign(2 * 65536 + 16, 0);
    return m;
  }
  // Addresses count from 1, so register 1 occupies bytes 0 and 1, low byte first, the same order
  // Transact puts on the wire.
  void SetRegister(std::int32_t device, int memory_type, std::uint32_t address, std::uint16_t v) {
    auto& m = Memory(device, memory_type);
    m[2 * (address - 1)] = static_cast<std::uint8_t>(v & 0xFF);
    m[2 * (address - 1) + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::uint16_t Register(std::int32_t device, int memory_type, std::uint32_t address) {
    auto& m = Memory(device, memory_type);
    return static_cast<std::uint16_t>(m[2 * (address - 1)] | (m[2 * (address - 1) + 1] << 8));
  }
  // The fault and hold setters write their maps without mu_, so call them before the exchanges
  // start.
  void FailDevice(std::int32_t device, Fault fault) { device_faults_[device] = fault; }
  void FailAddress(std::int32_t device, std::uint32_t address, Fault fault) {
    address_faults_[{device, address}] = fault;
  }
  // Exchanges with `device` wait until `other` is marked done.
  void HoldUntilDone(std::int32_t device, std::int32_t other) { block_until_[device] = other; }
  void MarkDone(std::int32_t device) {
    std::lock_guard lock(mu_);
    // done_ serves as a set: its keys are looked up, and the mapped 0 carries no meaning. A second
    // MarkDone for the same device changes nothing.
    done_.insert({device, 0});
    changed_.notify_all();
  }
  // Returns a copy, so the caller can walk it while exchanges go on.
  std::vector<Exchange> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool other_done_seen() {
    std::lock_guard lock(mu_);
    return other_done_seen_;
  }

 private:
  static constexpr std::uint8_t kRead = 'R';
  static constexpr std::uint8_t kWrite = 'W';
  static constexpr std::size_t kHeader = 8;

  // Eight bytes: kind, memory type, address and count low byte first, then two zeros. Transact
  // parses the same positions, so both must change together.
  static Bytes Header(std::uint8_t kind, const SnpBlock& b) {
    return {kind,
            static_cast<std::uint8_t>(b.memory_type),
            static_cast<std::uint8_t>(b.start & 0xFF),
            static_cast<std::uint8_t>(b.start >> 8),
            static_cast<std::uint8_t>(b.count & 0xFF),
            static_cast<std::uint8_t>(b.count >> 8),
            0,
            0};
  }
  static std::size_t DataBytes(int memory_type, std::uint16_t start, std::uint32_t count) {
    return IsBitMemory(memory_type) ? BitDataBytes(start, count) : 2u * count;
  }
  // Packs eight addresses from a on into one byte, the lowest address in bit 0. Addresses past the
  // end of the image are left as 0.
  static std::uint8_t Pack(const std::vector<std::uint8_t>& mem, std::size_t a) {
    std::uint8_t b = 0;
    for (std::size_t k = 0; k < 8 && a + k < mem.size(); ++k) {
      b = static_cast<std::uint8_t>(b | ((mem[a + k] & 1u) << k));
    }
    return b;
  }
  // A device fault wins over address faults. Otherwise the lowest faulty address in the range
  // decides, whatever the memory type, so a fault at address 20 hits a request for 15 to 24 but
  // not one for 21 to 30.
  Fault FaultFor(const Exchange& x) {
    if (auto it = device_faults_.find(x.device); it != device_faults_.end()) return it->second;
    for (std::uint32_t a = x.first; a < x.first + x.count; ++a) {
      if (auto it = address_faults_.find({x.device, a}); it != address_faults_.end()) {
        return it->second;
      }
    }
    return Fault::kNone;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Exchange> log_;
  // Keyed by device and memory type.
  std::map<std::pair<std::int32_t, int>, std::vector<std::uint8_t>> memory_;
  std::map<std::int32_t, Fault> device_faults_;
  std::map<std::pair<std::int32_t, std::uint32_t>, Fault> address_faults_;
  std::map<std::int32_t, std::int32_t> block_until_;
  std::map<std::int32_t, int> done_;
  bool other_done_seen_ = false;
};

// A port "COMn" on /dev/faken at `baud`.
inline SnpPortRecord MakeTestPort(std::int32_t id, std::uint32_t baud = 19200) {
  SnpPortRecord port;
  port.id = id;
  port.name = "COM" + std::to_string(id);
  port.serial.file_name = "/dev/fake" + std::to_string(id);
  port.serial.baud_rate = baud;
  return port;
}

// A device of model 5 on port `port_id`: 1024 bytes of bits and words, 100 per request, and
// gaps of 16 bits and 2 words that the planner may bridge.
inline SnpDeviceRecord MakeTestDevice(std::int32_t id, std::int32_t port_id) {
  SnpDeviceRecord d;
  d.id = id;
  d.port_id = port_id;
  d.model_code = 5;
  d.model_row[1] = 1024;
  d.model_row[3] = 100;
  d.model_row[9] = 1024;
  d.model_row[10] = 100;
  d.bit_gap = 16;
  d.word_gap = 2;
  return d;
}

}  // namespace t35
