// The URL Standard's host parser and host serialiser (internal to the URL code).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/url.h"

namespace base::url_detail {

struct Host {
  HostKind kind = HostKind::none;
  // The serialisation.
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// `input` as written between the "//" (and any user information) and the port or path; `is_opaque`
// for the URLs whose scheme is not special.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace base::url_detail
