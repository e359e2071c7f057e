// How long the user has left the machine alone.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Two readings of one 32-bit millisecond tick counter, which wraps after about 49.7 days: now, and at the
// last keyboard or pointer input. Nothing when the display cannot tell.
struct InputTicks {
  std::uint32_t now = 0;
  std::uint32_t last_input = 0;
};
std::optional<InputTicks> last_input_ticks();

// Seconds between the two readings, correct across a wrap of the counter.
inline double idle_seconds(const InputTicks& ticks) {
  return static_cast<double>(static_cast<std::uint32_t>(ticks.now - ticks.last_input)) / 1000.0;
}

}  // namespace platform
