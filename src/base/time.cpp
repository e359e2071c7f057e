/*
 * Reads the system clock, truncates it to whole seconds and clamps a negative count to 0.
 */
#include "base/time.h"

#include <chrono>

namespace base {

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace base
