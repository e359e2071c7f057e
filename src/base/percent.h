// Percent-decoding of URL components.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Decodes every "%" followed by two hexadecimal digits into its byte. A "%" without two hexadecimal
// digits after it stays as it is, as URL parsers leave it; the result may hold any byte, NUL included.
std::string percent_decode(std::string_view text);

}  // namespace base
