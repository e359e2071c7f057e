/*
 * Turns the host text of a URL into a kind, its serialised text and, for addresses, the numeric
 * value. parse_host picks the route: brackets lead to the IPv6 parser, a scheme that is not
 * special leads to an opaque host, and other input is decoded, converted to an ASCII domain and
 * then tested for an IPv4 address. Addresses are parsed to numbers and written back by the
 * serialisers, so different spellings of one address end in the same text. A failure in any step
 * comes back as a UrlError in place of the host.
 */
#include "base/url_host.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/idna.h"
#include "base/url_chars.h"
#include "base/utf8.h"

namespace base::url_detail {
namespace {

// One above the largest 32-bit address, so the range checks in parse_ipv4 refuse it in any
// position.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;

// Answers at least one part, which parse_ipv4 relies on when it calls back(). Empty parts are
// kept: "1..2" gives "1", "" and "2".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(text.substr(start, dot - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hexadecimal after "0x". Values
// past 32 bits read as kTooLarge (every such value is out of range), so long input cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has no digits left here and reads as 0, while "08" fails because 8 is not an octal
  // digit.
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The value is below 2^32 before each multiplication, so the result stays below 2^36 and fits
    // 64 bits.
    value = value >= kTooLarge ? kTooLarge : value * radix + digit;
  }
  return value < kTooLarge ? value : kTooLarge;
}

// True when the last label (ignoring one trailing dot) is a number, which makes the host an IPv4
// address or a failure, never a domain.
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is allowed, so "1.2.3.4." has four parts; an inner empty part fails below as
  // non-numeric.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::ipv4_too_many_parts);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlError::ipv4_non_numeric_part);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::ipv4_out_of_range_part);
  }
  // The last part fills the bytes that the parts before it leave.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::unexpected(UrlError::ipv4_out_of_range_part);
  }
  // "127.1" starts at 1 and adds 127 << 24, giving 0x7F000001, which is written as 127.0.0.1.
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// `piece` is the next slot to fill and `compress` the slot just after the "::". Pieces are written
// from the left first; those after the "::" move to the end once their number is known.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&]() -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : -1; };
  auto next = [&]() -> int { return p + 1 < input.size() ? static_cast<unsigned char>(input[p + 1]) : -1; };

  if (c() == ':') {
    if (next() != ':') return std::unexpected(UrlError::ipv6_invalid_compression);
    p += 2;
    // Slot 0 stays zero: a "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return std::unexpected(UrlError::ipv6_too_many_pieces);
    if (c() == ':') {
      // The first colon of an inner "::" was consumed after the previous piece, so a colon here is
      // the second one. Two gaps would leave their lengths undecided.
      if (compress) return std::unexpected(UrlError::ipv6_multiple_compression);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(c()));
      ++p;
      ++length;
    }
    if (c() == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::unexpected(UrlError::ipv4_in_ipv6_invalid_code_point);
      // The digits were read as hexadecimal; go back and read them again as decimal.
      p -= length;
      if (piece > 6) return std::unexpected(UrlError::ipv4_in_ipv6_too_many_pieces);
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::unexpected(UrlError::ipv4_in_ipv6_invalid_code_point);
          }
        }
        if (!is_ascii_digit(c())) return std::unexpected(UrlError::ipv4_in_ipv6_invalid_code_point);
        while (is_ascii_digit(c())) {
          auto number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading 0 is refused, so "01" fails and cannot be taken for octal.
            return std::unexpected(UrlError::ipv4_in_ipv6_invalid_code_point);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::unexpected(UrlError::ipv4_in_ipv6_out_of_range_part);
          ++p;
        }
        // Two decimal numbers share one piece: 1 and 2 give 0x0102. The slot is still zero before
        // the first of them.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(UrlError::ipv4_in_ipv6_too_few_parts);
      break;
    }
    if (c() == ':') {
      ++p;
      // "1:" ends here and fails, while "1::" goes on, because its second colon is still to be
      // read.
      if (c() == -1) return std::unexpected(UrlError::ipv6_invalid_code_point);
    } else if (c() != -1) {
      return std::unexpected(UrlError::ipv6_invalid_code_point);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Move the pieces after the "::" to the end.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      // For "::1", `piece` was 2 and `compress` 1, so one swap moves the 1 from slot 1 to slot 7.
      // Working from the last slot down keeps the order of the pieces.
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(UrlError::ipv6_too_few_pieces);
  }
  return address;
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    // "%" is not in this class, so percent escapes in an opaque host are kept as written.
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(UrlError::host_invalid_code_point);
    }
  }
  Host host;
  host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
  host.text = percent_encode(input, PercentEncodeSet::c0_control);
  return host;
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) return std::unexpected(UrlError::ipv6_unclosed);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    std::string text = "[";
    text += serialize_ipv6(*address);
    text += ']';
    return Host{HostKind::ipv6, std::move(text), 0, *address};
  }
  if (is_opaque) return parse_opaque_host(input);

  auto domain = domain_to_ascii(percent_decode(input));
  if (!domain) return std::unexpected(UrlError::domain_to_ascii);
  // The test runs on the decoded and converted name, so an address written with percent escapes is
  // recognised too.
  if (ends_in_a_number(*domain)) {
    auto address = parse_ipv4(*domain);
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::ipv4, serialize_ipv4(*address), *address, {}};
  }
  return Host{HostKind::domain, std::move(*domain), 0, {}};
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece as "0", and the strict comparison below keeps the
  // first of equal runs: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      compress = i;
      longest = end - i;
    }
    i = end;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written one ":", so a second one completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace base::url_detail
