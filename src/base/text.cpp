#include "base/text.h"

#include <cstddef>

#include "base/url_chars.h"
#include "base/utf8.h"

namespace base {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string characters_of(std::string_view text) {
  if (auto characters = utf8_to_code_points(text)) return std::move(*characters);
  // Replacing first keeps one U+FFFD per ill-formed sequence, so the result always decodes.
  return utf8_to_code_points(utf8_replace_invalid(text)).value_or(std::u32string());
}

std::string first_characters(std::string_view text, std::size_t n) {
  std::u32string characters = characters_of(text);
  // The limit counts code points, not bytes: two characters of "héllo" are "hé", three bytes long.
  if (characters.size() > n) characters.resize(n);
  return code_points_to_utf8(characters);
}

std::string without_control_characters(std::string_view text) {
  std::u32string characters = characters_of(text);
  std::erase_if(characters, is_control_character);
  return code_points_to_utf8(characters);
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 6);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t white_space_at(std::string_view text) {
  // A white-space character takes one to three bytes; the first prefix that decodes is the character.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    auto decoded = utf8_to_code_points(text.substr(0, n));
    // U+00A0 is two bytes: the first alone does not decode, both together do, so the result is 2.
    // A four-byte character decodes at none of the three lengths and gives 0.
    if (decoded && decoded->size() == 1) return is_white_space(decoded->front()) ? n : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  for (;;) {
    std::size_t n = 0;
    for (std::size_t back = 1; back <= 3 && back <= text.size() && n == 0; ++back) {
      // The white space must fill the whole tail. For " x" the two-byte tail starts with a space
      // of length 1, not 2, so nothing is removed.
      if (white_space_at(text.substr(text.size() - back)) == back) n = back;
    }
    if (n == 0) return text;
    text.remove_suffix(n);
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = url_detail::ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep the index into b in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (url_detail::ascii_lower(a[i]) != url_detail::ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace base
