/*
 * Answers one read or write request against a PLC's memory. CheckService finds the memory its
 * selector names, sizes the data and tests the range; RunService calls it first and moves data
 * only when the status is still 0.
 */
#include "tools/plcsim/memory_service.h"

#include "server/snp/memory_model.h"

namespace t35::plcsim {

ServiceAnswer CheckService(const PlcMemory& memory, const Service& s, int* memory_type,
                           std::size_t* data_bytes) {
  ServiceAnswer refuse;
  refuse.major = kStatusRefused;
  const SelectorAccess access = s.write ? SelectorAccess::kBit : SelectorAccess::kByte;
  int type = -1;
  // Selectors are compared for the request's own access, so a bit memory's read selector finds
  // nothing when a write uses it.
  for (int t = 0; t < kMemoryTypeCount && type < 0; ++t) {
    std::uint8_t sel = 0;
    if (Succeeded(SegmentSelector(t, access, &sel)) && sel == s.selector) type = t;
  }
  if (type < 0) {
    refuse.minor = kMinorBadSelector;
    return refuse;
  }
  *memory_type = type;
  // A bit write is sized by the bytes its bits touch: offset 6, length 4 covers bits 7 to 10 and
  // needs 2.
  const bool bits = IsBitMemory(type);
  *data_bytes = !bits ? 2u * s.length : s.write ? BitDataBytes(s.offset + 1u, s.length) : s.length;
  if (s.length == 0 || *data_bytes > kMaxFramedData) {
    refuse.minor = kMinorBadLength;
    return refuse;
  }
  // Units of the offset and length: bytes for a bit read, else bits or registers.
  const std::uint32_t size = memory.size(type);
  // A memory of 20 bits has (20 + 7) / 8 = 3 bytes to read.
  const std::uint32_t limit = bits && !s.write ? (size + 7) / 8 : size;
  if (std::uint32_t{s.offset} + s.length > limit) {
    refuse.minor = kMinorOutOfRange;
    return refuse;
  }
  return {};
}

ServiceAnswer RunService(PlcMemory* memory, const Service& s, std::span<const std::uint8_t> data) {
  int type = 0;
  std::size_t bytes = 0;
  ServiceAnswer a = CheckService(*memory, s, &type, &bytes);
  // Longer data pass, since a short write hands over its whole fixed-size field.
  if (a.major == 0 && s.write && data.size() < bytes) {
    a.major = kStatusRefused;
    a.minor = kMinorBadLength;
  }
  if (a.major != 0) return a;
  if (s.write) {
    if (IsBitMemory(type)) {
      memory->WriteBits(type, s.offset, s.length, data);
    } else {
      memory->WriteWords(type, s.offset, s.length, data);
    }
  } else {
    if (IsBitMemory(type)) {
      memory->ReadBitBytes(type, s.offset, s.length, &a.data);
    } else {
      memory->ReadWords(type, s.offset, s.length, &a.data);
    }
  }
  return a;
}

}  // namespace t35::plcsim
