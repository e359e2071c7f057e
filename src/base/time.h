#pragma once

#include <cstdint>

namespace base {

// The current UTC time in whole seconds since 1970, from the precise system clock; 0 for a clock set
// before 1970.
std::uint64_t unix_now();

}  // namespace base
