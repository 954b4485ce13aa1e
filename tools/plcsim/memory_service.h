// What a read or write request does to a simulated PLC's memory: which memory its selector names,
// whether its offset and length fit, the data a read answers with and the change a write makes.
// It knows nothing of frames, faults or the line. Not thread-safe: the owner of the memory
// serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/snp/snp_frames.h"
#include "tools/plcsim/plc_memory.h"

namespace t35::plcsim {

// Status bytes (major, minor) of the refusals the simulated PLC answers bad requests with.
inline constexpr std::uint8_t kStatusRefused = 0x05;
inline constexpr std::uint8_t kMinorBadSelector = 0x01;
inline constexpr std::uint8_t kMinorOutOfRange = 0x02;
inline constexpr std::uint8_t kMinorBadLength = 0x03;

// Largest data a Text Buffer or X-Response can announce in its 16-bit length field.
inline constexpr std::size_t kMaxFramedData = 0xFFFF - kXResponseOverhead;

// A read or write as the request carries it.
struct Service {
  bool write;
  std::uint8_t selector;
  std::uint16_t offset;  // registers, bytes (bit read) or bits (bit write)
  std::uint16_t length;
};

// What a service answers before any fault: status bytes and, for a read, the data.
struct ServiceAnswer {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  Bytes data;
};

// Checks `s` against `memory` without touching it. Fits: status 0 with *memory_type and
// *data_bytes (a read's reply data, a write's request data) set. Refused (major kStatusRefused):
// kMinorBadSelector when the selector names no memory for this access (outputs untouched),
// kMinorBadLength when the length is 0 or the data exceed kMaxFramedData, kMinorOutOfRange when
// the range leaves the memory (both with the outputs set).
ServiceAnswer CheckService(const PlcMemory& memory, const Service& s, int* memory_type,
                           std::size_t* data_bytes);

// Runs `s` on `memory`: a read answers with its data, a write changes the memory from `data`.
// Refusals as CheckService, and kMinorBadLength for a write whose `data` are shorter than its data
// bytes; a refused service changes nothing.
ServiceAnswer RunService(PlcMemory* memory, const Service& s, std::span<const std::uint8_t> data);

}  // namespace t35::plcsim
