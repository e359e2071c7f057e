// The URL record's serialisers and accessors.
#include "base/url.h"

#include <fmt/format.h>

#include "base/url_chars.h"

namespace base {

namespace url_detail {

// The comparison is exact, so the scheme must already be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "file" is special yet has no default port, so it ends in the empty answer, as custom schemes do.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace url_detail

// The switch has no default case, so a compiler that checks enum switches can report an error
// without a name; the last return covers values outside the enumerators.
std::string_view url_error_name(UrlError error) {
  switch (error) {
    case UrlError::domain_to_ascii:
      return "domain-to-ASCII";
    case UrlError::host_invalid_code_point:
      return "host-invalid-code-point";
    case UrlError::ipv4_too_many_parts:
      return "IPv4-too-many-parts";
    case UrlError::ipv4_non_numeric_part:
      return "IPv4-non-numeric-part";
    case UrlError::ipv4_out_of_range_part:
      return "IPv4-out-of-range-part";
    case UrlError::ipv6_unclosed:
      return "IPv6-unclosed";
    case UrlError::ipv6_invalid_compression:
      return "IPv6-invalid-compression";
    case UrlError::ipv6_too_many_pieces:
      return "IPv6-too-many-pieces";
    case UrlError::ipv6_multiple_compression:
      return "IPv6-multiple-compression";
    case UrlError::ipv6_invalid_code_point:
      return "IPv6-invalid-code-point";
    case UrlError::ipv6_too_few_pieces:
      return "IPv6-too-few-pieces";
    case UrlError::ipv4_in_ipv6_too_many_pieces:
      return "IPv4-in-IPv6-too-many-pieces";
    case UrlError::ipv4_in_ipv6_invalid_code_point:
      return "IPv4-in-IPv6-invalid-code-point";
    case UrlError::ipv4_in_ipv6_out_of_range_part:
      return "IPv4-in-IPv6-out-of-range-part";
    case UrlError::ipv4_in_ipv6_too_few_parts:
      return "IPv4-in-IPv6-too-few-parts";
    case UrlError::missing_scheme_non_relative_url:
      return "missing-scheme-non-relative-URL";
    case UrlError::host_missing:
      return "host-missing";
    case UrlError::port_out_of_range:
      return "port-out-of-range";
    case UrlError::port_invalid:
      return "port-invalid";
  }
  return "unknown";
}

bool Url::is_special() const {
  return url_detail::is_special_scheme(scheme_);
}

// The kind is tested because the field holds 0 for other hosts, which would read as the address
// 0.0.0.0.
std::optional<std::uint32_t> Url::ipv4_address() const {
  if (host_kind_ != HostKind::ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6_address() const {
  if (host_kind_ != HostKind::ipv6) return std::nullopt;
  return ipv6_;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : url_detail::default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  // An empty last segment yields the trailing slash: "a" and "" give "/a/", and a lone "" gives
  // "/".
  for (const std::string& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (has_host()) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      // A username alone gets no ":"; a password alone comes out as ":p@".
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) fmt::format_to(std::back_inserter(out), ":{}", *port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without it "x:/.//y" would serialise as "x://y", whose "y" reads as a host.
    out += "/.";
  }
  out += path();
  // A query that is present but empty still writes its "?", so "x:/a?" and "x:/a" stay different
  // URLs; the fragment follows the same rule.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The recursion goes one level deep at most, since an accepted inner scheme is not "blob". An
    // inner "file" URL passes the test but then answers "null" itself.
    auto inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https" || inner->scheme_ == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) fmt::format_to(std::back_inserter(out), ":{}", *port_);
    return out;
  }
  return "null";
}

std::vector<FormPair> Url::query_pairs() const {
  if (!query_) return {};
  return parse_form_urlencoded(*query_);
}

void Url::set_query_pairs(std::span<const FormPair> pairs) {
  std::string query = serialize_form_urlencoded(pairs);
  // A pair with an empty name and value serialises as "=", so an empty text means there were no
  // pairs, and the "?" goes too.
  if (query.empty()) {
    query_.reset();
  } else {
    query_ = std::move(query);
  }
}

void Url::append_query_pairs(std::span<const FormPair> pairs) {
  // The old pairs are decoded here and encoded again below, so "a=%20" becomes "a=+" even when
  // `pairs` is empty.
  std::vector<FormPair> all = query_pairs();
  all.insert(all.end(), pairs.begin(), pairs.end());
  set_query_pairs(all);
}

}  // namespace base
