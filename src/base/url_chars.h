// Character classes and percent-encoding of the URL parser (internal to the URL code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace base::url_detail {

constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alphanumeric(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_digit_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_forbidden_host_code_point(int c) {
  return c == 0 ||
         (c > 0 && c < 0x80 &&
          std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos);
}

constexpr bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0x00 && c <= 0x1F) || c == '%' || c == 0x7F;
}

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
// 80, 443 or 21 for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Appends `text` with its bytes that are in `set` percent-encoded.
void append_percent_encoded(std::string& out, std::string_view text, PercentEncodeSet set);

}  // namespace base::url_detail
