// How the process heap treats freed memory, for a long-running server.
// By default the C library hands freed memory back to the system as soon as a few hundred
// kilobytes lie free at the top of a heap, and serves each block above 128 KiB with a mapping
// of its own. A server that answers request after request with buffers of that size (a Read
// of 1,000 nodes, a Publish of 10,000 values) then faults the same pages in again on every
// request, which costs more than the request's own work.
// Threads: call once, at the start of main, before any other thread runs.
#pragma once

#include <cstddef>

namespace t35 {

// Blocks up to kHeapMapThreshold come from the heap and are reused when freed; the top of a
// heap goes back to the system only beyond kHeapTrimThreshold free. Returns false when the C
// library refused a setting (the process runs on with its defaults).
inline constexpr std::size_t kHeapMapThreshold = std::size_t{4} << 20;
inline constexpr std::size_t kHeapTrimThreshold = std::size_t{8} << 20;
bool RetainFreedMemory();

}  // namespace t35
