// The memory of one simulated PLC: nine bit memories and three word memories, addressed by the
// memory type index of the driver's memory model and 1-based reference addresses, plus the
// wire-level accessors the request handler uses. Not thread-safe: its owner serialises access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "server/snp/memory_model.h"

namespace t35::plcsim {

// Wire offsets and lengths are 16-bit, so no memory can usefully be larger.
inline constexpr std::uint32_t kMaxMemorySize = 65536;

// Size of each memory type: bits for bit memories, registers for word memories.
using MemorySizes = std::array<std::uint32_t, kMemoryTypeCount>;
constexpr MemorySizes DefaultMemorySizes() {
  MemorySizes s{};
  s.fill(kMaxMemorySize);
  return s;
}

class PlcMemory {
 public:
  explicit PlcMemory(const MemorySizes& sizes = DefaultMemorySizes());

  std::uint32_t size(int type) const { return sizes_[type]; }
  // Reference address `address` (1-based) exists in memory `type`.
  bool Contains(int type, std::uint32_t address, std::uint32_t count = 1) const;

  // Element access by reference address. Out-of-range addresses read as 0 and ignore writes;
  // callers check Contains() first when that matters. A bit on word memory is not addressable.
  bool GetBit(int type, std::uint32_t address) const;
  void SetBit(int type, std::uint32_t address, bool value);
  std::uint16_t GetWord(int type, std::uint32_t address) const;
  void SetWord(int type, std::uint32_t address, std::uint16_t value);

  // Wire access, 0-based offsets as the requests carry them. Each returns false without
  // touching anything when the range leaves the memory.
  // Word memory: `count` registers from register `offset`, little-endian.
  bool ReadWords(int type, std::uint32_t offset, std::uint32_t count,
                 std::vector<std::uint8_t>* out) const;
  bool WriteWords(int type, std::uint32_t offset, std::uint32_t count,
                  std::span<const std::uint8_t> data);
  // Bit memory read by bytes: `count` bytes from byte `offset` (8 bits each, bit 0 first).
  bool ReadBitBytes(int type, std::uint32_t offset, std::uint32_t count,
                    std::vector<std::uint8_t>* out) const;
  // Bit memory write by bits: `count` bits from bit `offset`; the data are byte-aligned, so
  // data bit (offset % 8 + i) holds bit offset + i.
  bool WriteBits(int type, std::uint32_t offset, std::uint32_t count,
                 std::span<const std::uint8_t> data);

 private:
  MemorySizes sizes_;
  // Bit memories keep one byte per 8 bits; word memories one entry per register.
  std::array<std::vector<std::uint8_t>, kMemoryTypeCount> bits_;
  std::array<std::vector<std::uint16_t>, kMemoryTypeCount> words_;
};

}  // namespace t35::plcsim
