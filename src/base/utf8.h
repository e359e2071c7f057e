// UTF-8 checks and conversions shared by the parsers of outside text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool is_valid_utf8(std::string_view text);

// `text` decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart (the replacement behaviour of web decoders). Well-formed text comes back
// unchanged.
std::string utf8_replace_invalid(std::string_view text);

// The code points of well-formed UTF-8 text; nothing when `text` is not well-formed.
std::optional<std::u32string> utf8_to_code_points(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

std::string code_points_to_utf8(std::u32string_view code_points);

}  // namespace base
