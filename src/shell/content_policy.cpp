/*
 * Builds the configured policy text from the deployment settings and derives from it the policy
 * for one HTML page. For a page, the text is split into directives, the style and script ones are
 * extended in place, and the pieces are joined again in their order, so other directives keep
 * their wording. Nothing is kept between calls.
 */
#include "shell/content_policy.h"

#include <fmt/format.h>

#include <vector>

#include "deployment_settings.h"

namespace shell {
namespace {

// Settings name hosts by themselves; the policy names them as HTTPS origins with the default port.
std::string https_origin(std::string_view host) {
  if (host.starts_with("https://")) return std::string(host);
  return fmt::format("https://{}", host);
}

// The static-content setting may hold several patterns separated by spaces.
std::string https_origins(std::string_view hosts) {
  std::string out;
  std::size_t i = 0;
  while (i < hosts.size()) {
    std::size_t end = hosts.find(' ', i);
    if (end == std::string_view::npos) end = hosts.size();
    if (end > i) {
      if (!out.empty()) out += ' ';
      out += https_origin(hosts.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

// Compares whole space-separated sources, so a longer source that merely contains `source` is no
// match.
bool has_source(std::string_view sources, std::string_view source) {
  std::size_t i = 0;
  while (i <= sources.size()) {
    std::size_t end = sources.find(' ', i);
    if (end == std::string_view::npos) end = sources.size();
    if (sources.substr(i, end - i) == source) return true;
    i = end + 1;
  }
  return false;
}

// Appends 'self' when it is missing, then `extra`, to the directive text "name src src ...".
template <typename Sources>
void extend(std::string& directive, std::size_t name_length, const Sources& extra, std::string_view prefix,
            std::string_view suffix) {
  // A bare "style-src" has 9 characters, so the offset 10 is clamped to 9; substr throws
  // std::out_of_range for a start beyond the end.
  std::string_view sources = std::string_view(directive).substr(std::min(directive.size(), name_length + 1));
  if (!has_source(sources, "'self'")) directive += " 'self'";
  for (const auto& source : extra) directive.append(" ").append(prefix).append(source).append(suffix);
}

}  // namespace

std::string content_security_policy() {
  using namespace deployment;
  const std::string api = https_origin(kApiOrigin);
  // The placeholders are filled by position, so a new host needs its argument at the matching
  // place; `api` serves img-src, connect-src and form-action.
  return fmt::format(
      "default-src 'self'; "
      "script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: {} {} {}; "
      "font-src 'self'; "
      "connect-src 'self' ipc: {} {}; "
      "worker-src 'self' blob:; "
      "child-src 'self' blob:; "
      "frame-src {}/trailer-frame; "
      "media-src 'self' blob:; "
      "frame-ancestors 'none'; "
      "base-uri 'self'; "
      "form-action 'self' {}; "
      "object-src 'none'; "
      "upgrade-insecure-requests",
      https_origin(kImageHost), https_origins(kStaticHosts), api, api, https_origin(kStatusHost),
      https_origin(kSiteHost), api);
}

std::string page_policy(std::string_view configured, std::span<const std::string> style_nonces,
                        std::span<const std::string_view> script_hashes) {
  std::vector<std::string> directives;
  std::size_t i = 0;
  while (i < configured.size()) {
    std::size_t end = configured.find("; ", i);
    if (end == std::string_view::npos) end = configured.size();
    if (end > i) directives.emplace_back(configured.substr(i, end - i));
    // Steps over both characters of the separator; after the last directive this passes the end
    // and stops the loop.
    i = end + 2;
  }
  bool style_seen = false;
  bool script_seen = false;
  for (auto& directive : directives) {
    std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
    if (name == "style-src") {
      extend(directive, name.size(), style_nonces, "'nonce-", "'");
      style_seen = true;
    } else if (name == "script-src") {
      extend(directive, name.size(), script_hashes, "", "");
      script_seen = true;
    }
  }
  if (!style_seen) {
    directives.emplace_back("style-src");
    // The 9 is the length of the bare name just appended, as 10 is for "script-src" below; both
    // must follow the name if it changes.
    extend(directives.back(), 9, style_nonces, "'nonce-", "'");
  }
  if (!script_seen) {
    directives.emplace_back("script-src");
    extend(directives.back(), 10, script_hashes, "", "");
  }
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace shell
