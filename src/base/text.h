// ASCII case for the texts that protocols compare without regard to letter case (header names, schemes,
// MIME types, file-name endings).
#pragma once

#include <string>
#include <string_view>

namespace base {

// Only A to Z change.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace base
