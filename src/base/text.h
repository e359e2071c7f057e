// Character-level text rules shared by the commands that take names, titles and labels from the page
// (control characters, white space, cuts counted in characters, never in bytes), and the ASCII case
// rules for the texts that protocols compare without regard to letter case (header names, schemes, MIME
// types, file-name endings).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The characters of `text`; an ill-formed UTF-8 sequence counts as one U+FFFD.
std::u32string characters_of(std::string_view text);

// The first `n` characters of `text` (all of it when it has fewer).
std::string first_characters(std::string_view text, std::size_t n);

// `text` without its control characters.
std::string without_control_characters(std::string_view text);

// `text` as markup (XML or HTML, character data or a quoted attribute value) that shows exactly these
// characters: "&", "<", ">", '"' and "'" become their entities. Room for the longest escape of every byte
// is made first, so that no partial copy of a secret text is left behind by a reallocation.
std::string escape_markup(std::string_view text);

// `text` without white space at either end.
std::u32string_view trim_white_space(std::u32string_view text);
std::string_view trim_white_space(std::string_view text);

// The length in bytes of the white-space character that the UTF-8 `text` begins with, else 0.
std::size_t white_space_at(std::string_view text);

// Only A to Z change.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace base
