// Punycode (RFC 3492), the encoding of the labels after "xn--" in internationalised domain names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Encodes code points as Punycode, without the "xn--" prefix. Nothing when a value overflows.
std::optional<std::string> punycode_encode(std::u32string_view code_points);

// Decodes Punycode (without the "xn--" prefix). Digits are read in either case. Nothing for input
// that is not Punycode: a character that is not a digit, an overflow, a decoded value that is a basic
// (ASCII) code point, a surrogate or above U+10FFFF, or text that ends inside a number.
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace base
