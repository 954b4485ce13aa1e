#include "platform/heap_tuning.h"

#include <malloc.h>

namespace t35 {

bool RetainFreedMemory() {
  // Fixed settings also stop the library from moving its thresholds on its own.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapThreshold)) != 0;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)) != 0;
  return mapped && trimmed;
}

}  // namespace t35
