// URLs as web browsers read them: the WHATWG URL Standard's basic URL parser, host parser and
// serialisers, and the application/x-www-form-urlencoded format.
//
// Every URL the shell judges (navigation, the system browser, OAuth redirects and callbacks, Graph
// links) goes through `parse_url`, so that the shell decides on exactly the scheme, host and path that
// the web view and the browser will use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/percent.h"  // percent_decode

namespace base {

// The failures of the basic URL parser, named as the URL Standard names its validation errors. The
// validation errors that do not end parsing are not reported.
enum class UrlError {
  domain_to_ascii,
  host_invalid_code_point,
  ipv4_too_many_parts,
  ipv4_non_numeric_part,
  ipv4_out_of_range_part,
  ipv6_unclosed,
  ipv6_invalid_compression,
  ipv6_too_many_pieces,
  ipv6_multiple_compression,
  ipv6_invalid_code_point,
  ipv6_too_few_pieces,
  ipv4_in_ipv6_too_many_pieces,
  ipv4_in_ipv6_invalid_code_point,
  ipv4_in_ipv6_out_of_range_part,
  ipv4_in_ipv6_too_few_parts,
  missing_scheme_non_relative_url,
  host_missing,
  port_out_of_range,
  port_invalid,
};

// The standard's name of the error ("IPv4-too-many-parts", "host-missing", ...).
std::string_view url_error_name(UrlError error);

enum class HostKind {
  none,    // no host at all ("mailto:a@b", "x:/path")
  empty,   // the empty host ("file:///tmp", "x://")
  domain,  // an ASCII domain after IDNA processing ("xn--bcher-kva.example")
  ipv4,
  ipv6,
  opaque,  // the host of a URL whose scheme is not special, kept percent-encoded as written
};

class Url;
namespace url_detail {
class Parser;
}

// Parses `input` (UTF-8; ill-formed sequences read as U+FFFD), resolving it against `base` when it is
// relative. Leading and trailing C0 controls and spaces are ignored, as are tabs and line breaks
// anywhere.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

struct FormPair {
  std::string name;
  std::string value;
  bool operator==(const FormPair&) const = default;
};

class Url {
 public:
  // The serialisation: what a browser's `href` gives. Parsing it again gives an equal URL.
  std::string href() const;
  // The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and ftp
  // (and for a blob URL that wraps an http or https URL), "null" for every other (opaque) origin,
  // custom schemes included.
  std::string origin() const;

  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  // Percent-encoded, as in the serialisation.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  bool has_host() const { return host_kind_ != HostKind::none; }
  HostKind host_kind() const { return host_kind_; }
  // The serialised host without the port ("example.com", "127.0.0.1", "[::1]"); empty when the URL
  // has no host or the empty host.
  const std::string& host() const { return host_; }
  std::optional<std::uint32_t> ipv4_address() const;
  std::optional<std::array<std::uint16_t, 8>> ipv6_address() const;

  // The port when it is written and is not the scheme's default (":443" on https reads as none).
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default when none is written; nothing for schemes without a default.
  std::optional<std::uint16_t> port_or_default() const;

  // An opaque path is the text after the scheme of a URL such as "mailto:a@b.example" or
  // "x-apple.systempreferences:com.apple.preference.universalaccess".
  bool has_opaque_path() const { return opaque_path_; }
  // The serialised path: the opaque path, or "/" before each segment ("" when there are none).
  std::string path() const;
  // The path segments, percent-encoded as serialised; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return segments_; }

  // Without the "?" and "#"; nothing when the URL has none (an empty one is the empty text).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The query's name-value pairs, read as a form (empty when there is no query).
  std::vector<FormPair> query_pairs() const;
  // Replaces the query with the form serialisation of `pairs`; no pairs leave no query.
  void set_query_pairs(std::span<const FormPair> pairs);
  // Appends `pairs` to the query's pairs, as appending to a browser's `searchParams` does: the existing
  // query is rewritten in form encoding too.
  void append_query_pairs(std::span<const FormPair> pairs);

  // Equal serialisations.
  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class url_detail::Parser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The standard's percent-encode sets; each comment says what a set adds to the one it builds on.
enum class PercentEncodeSet {
  c0_control,     // C0 controls and everything above "~"
  fragment,       // c0_control and space " < > `
  query,          // c0_control and space " # < >
  special_query,  // query and '
  path,           // query and ? ^ ` { }
  userinfo,       // path and / : ; = @ [ \ ] |
  component,      // userinfo and $ % & + ,  (what encodeURIComponent escapes)
  form,           // component and ! ' ( ) ~, with space written as "+"
};

// Percent-encodes every byte of `text` that is in `set` as "%XX" (upper-case hex digits). Bytes above
// 0x7F are in every set, so UTF-8 text comes out as its percent-encoded bytes.
std::string percent_encode(std::string_view text, PercentEncodeSet set);

// application/x-www-form-urlencoded parsing: pairs split at "&" (empty ones skipped), name and value
// split at the first "=", "+" read as space, percent escapes decoded, and the bytes read as UTF-8 with
// ill-formed sequences replaced by U+FFFD. The pairs keep their order; repeated names are kept.
std::vector<FormPair> parse_form_urlencoded(std::string_view text);

// The inverse: "name=value" pairs joined with "&", every byte but ASCII letters, digits, "*", "-", "."
// and "_" percent-encoded and space written as "+".
std::string serialize_form_urlencoded(std::span<const FormPair> pairs);

}  // namespace base
