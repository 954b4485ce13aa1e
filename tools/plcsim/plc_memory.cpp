/*
 * Backs the simulated memories with zero-filled vectors sized once in the constructor, packed bits
 * in one set and 16-bit registers in the other. Element and register accessors pass through
 * Contains() before indexing, so a rejected range changes nothing. Wire offsets become reference
 * addresses by adding 1. WriteBits() stores through SetBit(), while ReadBitBytes() copies the
 * packed bytes directly.
 */
#include "tools/plcsim/plc_memory.h"

#include <algorithm>

namespace t35::plcsim {
PlcMemory::PlcMemory(const MemorySizes& sizes) : sizes_(sizes) {
  for (int t = 0; t < kMemoryTypeCount; ++t) {
    sizes_[t] = std::min(sizes_[t], kMaxMemorySize);
    if (IsBitMemory(t)) {
      // Rounds up to whole bytes: 12 bits take 2 bytes.
      bits_[t].assign((sizes_[t] + 7) / 8, 0);
    } else {
      words_[t].assign(sizes_[t], 0);
    }
  }
}

bool PlcMemory::Contains(int type, std::uint32_t address, std::uint32_t count) const {
  if (type < 0 || type >= kMemoryTypeCount || address == 0) return false;
  // The 64-bit sum cannot wrap for a huge count. With size 100, address 100 and count 1 give 100
  // and fit; count 2 gives 101 and fails.
  return std::uint64_t{address} - 1 + count <= sizes_[type];
}

bool PlcMemory::GetBit(int type, std::uint32_t address) const {
  if (!IsBitMemory(type) || !Contains(type, address)) return false;
  const std::uint32_t bit = address - 1;
  return (bits_[type][bit / 8] >> (bit % 8)) & 1u;
}

void PlcMemory::SetBit(int type, std::uint32_t address, bool value) {
  if (!IsBitMemory(type) || !Contains(type, address)) return;
  const std::uint32_t bit = address - 1;
  // Address 11 is bit 10, so byte 1 with mask 0x04.
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  std::uint8_t& byte = bits_[type][bit / 8];
  byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
}

std::uint16_t PlcMemory::GetWord(int type, std::uint32_t address) const {
  if (IsBitMemory(type) || !Contains(type, address)) return 0;
  return words_[type][address - 1];
}

void PlcMemory::SetWord(int type, std::uint32_t address, std::uint16_t value) {
  if (IsBitMemory(type) || !Contains(type, address)) return;
  words_[type][address - 1] = value;
}

bool PlcMemory::ReadWords(int type, std::uint32_t offset, std::uint32_t count,
                          std::vector<std::uint8_t>* out) const {
  if (IsBitMemory(type) || !Contains(type, offset + 1, count)) return false;
  out->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t w = words_[type][offset + i];
    out->push_back(static_cast<std::uint8_t>(w & 0xFF));
    out->push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return true;
}

bool PlcMemory::WriteWords(int type, std::uint32_t offset, std::uint32_t count,
                           std::span<const std::uint8_t> data) {
  // Contains() runs first and limits count to the memory size, so 2u * count cannot overflow.
  if (IsBitMemory(type) || !Contains(type, offset + 1, count) || data.size() < 2u * count) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    words_[type][offset + i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return true;
}

bool PlcMemory::ReadBitBytes(int type, std::uint32_t offset, std::uint32_t count,
                             std::vector<std::uint8_t>* out) const {
  // The limit is in stored bytes, so a last partial byte is readable; its spare bits stay 0
  // because SetBit() refuses their addresses.
  if (!IsBitMemory(type) || std::uint64_t{offset} + count > bits_[type].size()) return false;
  out->assign(bits_[type].begin() + offset, bits_[type].begin() + offset + count);
  return true;
}

bool PlcMemory::WriteBits(int type, std::uint32_t offset, std::uint32_t count,
                          std::span<const std::uint8_t> data) {
  if (!IsBitMemory(type) || !Contains(type, offset + 1, count) ||
      data.size() < BitDataBytes(offset + 1, count)) {
    return false;
  }
  // For offset 10 and count 3, skip is 2: data bits 2 to 4 go to addresses 11 to 13.
  const std::uint32_t skip = offset % 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t d = skip + i;
    SetBit(type, offset + i + 1, (data[d / 8] >> (d % 8)) & 1u);
  }
  return true;
}

}  // namespace t35::plcsim
