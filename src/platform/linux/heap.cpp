#include "platform/heap.h"

#include <malloc.h>

namespace platform {
namespace {

// Blocks below this come from the heap rather than from a mapping of their own, which is unmapped (and
// every other thread's view of it flushed) when it is freed.
constexpr int kMapThreshold = 4 << 20;
// The heap gives memory back only when this much lies free at its top.
constexpr int kTrimThreshold = 16 << 20;

}  // namespace

void tune_heap() {
  // Fixed values also end the allocator's own adjustment, which raises the first threshold to the largest
  // block freed so far and the second to twice that: a call whose buffers add up to more than that then
  // hands them all back, every time.
  (void)mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace platform
