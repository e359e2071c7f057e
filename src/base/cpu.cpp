/*
 * Caches one AVX2 query in a thread-safe local static.
 */
#include "base/cpu.h"

namespace base {

bool have_avx2() {
  static const bool avx2 = [] {
    // Fills the feature data that the next call reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

}  // namespace base
