// Parses outside text as a URL (alone or against a base), serialises it and parses the serialisation
// again: the parser must never crash, a serialisation must be ASCII and parse back to itself, and the
// form encoding must round-trip.
//
// Input layout: the first byte is the length of a base URL that follows it (0 for none); the rest is
// the URL to parse. Run with the seeds and the dictionary beside this file, writing new units to a
// folder of your own:  build/fuzz/fuzz/url_fuzz -dict=fuzz/url.dict NEW_CORPUS fuzz/corpus/url
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

void require(bool condition, const char* what, std::string_view detail) {
  if (condition) return;
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The serialisation parses back to the same URL.
void check_stable(const base::Url& url) {
  const std::string href = url.href();
  require(is_ascii(href), "serialisation is not ASCII", href);
  auto again = base::parse_url(href);
  require(again.has_value(), "serialisation does not parse", href);
  require(again->href() == href, "serialisation is not stable", href);
  require(again->host() == url.host() && again->host_kind() == url.host_kind(), "host changed", href);
  require(again->path() == url.path() && again->query() == url.query(), "path or query changed", href);
  require(again->port() == url.port() && again->username() == url.username(), "authority changed", href);

  const std::string origin = url.origin();
  if (origin != "null") {
    auto parsed_origin = base::parse_url(origin);
    require(parsed_origin.has_value() && parsed_origin->origin() == origin, "origin does not parse", origin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t base_length = std::min<std::size_t>(data[0], size - 1);
  std::string_view base_text(reinterpret_cast<const char*>(data) + 1, base_length);
  std::string_view input(reinterpret_cast<const char*>(data) + 1 + base_length, size - 1 - base_length);

  std::expected<base::Url, base::UrlError> base_url = std::unexpected(base::UrlError::host_missing);
  if (base_length > 0) {
    base_url = base::parse_url(base_text);
    if (base_url) check_stable(*base_url);
  }
  auto url = base::parse_url(input, base_url ? &*base_url : nullptr);
  if (url) {
    check_stable(*url);
    // Rewriting the query through its form pairs keeps the URL stable too.
    auto rewritten = *url;
    rewritten.set_query_pairs(rewritten.query_pairs());
    check_stable(rewritten);
  }

  auto pairs = base::parse_form_urlencoded(input);
  std::string form = base::serialize_form_urlencoded(pairs);
  require(is_ascii(form), "form serialisation is not ASCII", form);
  require(base::parse_form_urlencoded(form) == pairs, "form pairs do not round-trip", form);
  return 0;
}
