#include "shell/navigation.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "deployment_settings.h"
#include "host/access.h"
#include "services/browser.h"
#include "shell/setup.h"
#include "state/page_events.h"

namespace shell {
namespace {

// The speech settings page of the system's accessibility preferences; the page links to it by this
// exact text.
constexpr std::string_view kSpokenContentSettings =
    "x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent";
constexpr std::string_view kEmbedPrefix = "/embed/";
constexpr std::string_view kTrailerPath = "/trailer-frame";
constexpr std::size_t kVideoIdLength = 11;

// An https URL that names no user, password or port of its own (":443" written out reads as none).
bool is_plain_https(const base::Url& url) {
  return url.scheme() == "https" && !url.has_credentials() && !url.port();
}

bool is_embedded_player(const base::Url& url) {
  if (url.host() != deployment::kVideoEmbedHost) return false;
  std::string path = url.path();
  return path.size() == kEmbedPrefix.size() + kVideoIdLength && path.starts_with(kEmbedPrefix) &&
         is_video_id(std::string_view(path).substr(kEmbedPrefix.size()));
}

bool is_trailer_page(const base::Url& url) {
  const auto& fragment = url.fragment();
  return url.host() == deployment::kSiteHost && url.path() == kTrailerPath && !url.query() && fragment &&
         fragment->size() == kVideoIdLength && is_video_id(*fragment);
}

}  // namespace

bool is_internal_url(const base::Url& url) {
  return url.scheme() == deployment::kPageScheme && url.host() == "localhost" && !url.has_credentials() &&
         !url.port();
}

bool is_external_allowed(const base::Url& url) {
  if (url.scheme() == "mailto") return true;
  if (url.scheme() == "https") return url.has_host() && !url.host().empty() && !url.has_credentials();
  return url.href() == kSpokenContentSettings;
}

bool is_video_id(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::string> top_level_document_filters(const std::vector<std::string>& allowed_hosts) {
  // The filter's list of top-level documents lifts its host rule; a page on a host that the host rule
  // refuses is never one of them.
  auto allowed = [&](std::string_view host) {
    return std::ranges::any_of(allowed_hosts, [&](std::string_view pattern) {
      if (!pattern.starts_with("*.")) return pattern == host;
      return host.size() > pattern.size() - 1 && host.ends_with(pattern.substr(1));
    });
  };
  std::string id;
  for (std::size_t i = 0; i < kVideoIdLength; ++i) id += "[A-Za-z0-9_-]";
  const std::string internal =
      fmt::format("^{}://localhost", host::url_filter_literal(deployment::kPageScheme));
  std::vector<std::string> filters = {internal + "/", internal + "$", internal + "[?#]"};
  if (allowed(deployment::kVideoEmbedHost)) {
    const std::string embed =
        fmt::format("^https://{}{}{}", host::url_filter_literal(deployment::kVideoEmbedHost),
                    host::url_filter_literal(kEmbedPrefix), id);
    // The rule language has no alternation: each ending of an address is a filter of its own.
    filters.insert(filters.end(), {embed + "$", embed + "[?#]"});
  }
  if (allowed(deployment::kSiteHost)) {
    // The engine matches a load's address without its fragment, so the trailer page's id cannot be
    // checked here: a navigation that the top document announces is checked whole by `on_navigation`.
    filters.push_back(fmt::format("^https://{}{}$", host::url_filter_literal(deployment::kSiteHost),
                                  host::url_filter_literal(kTrailerPath)));
  }
  return filters;
}

bool on_navigation(std::string_view text, const UrlOpener& open) {
  auto url = base::parse_url(text);
  if (!url) return false;
  // The command channel is never a document, whatever the host has checked before.
  if (url->scheme() == "ipc") return false;
  if (is_internal_url(*url)) return true;
  if (is_plain_https(*url) && (is_embedded_player(*url) || is_trailer_page(*url))) return true;
  if (is_external_allowed(*url)) (void)open(url->href());
  return false;
}

void on_new_window(std::string_view text, const UrlOpener& open) {
  auto url = base::parse_url(text);
  if (!url) return;
  if (is_external_allowed(*url)) {
    (void)open(url->href());
    return;
  }
  if (!is_internal_url(*url)) return;
  // The app's own site-relative links ("/help", "/legal/terms") are pages of the product web site.
  std::string path = url->path();
  if (path.empty() || !path.starts_with('/') || path.find("..") != std::string::npos) return;
  std::string site = "https://" + std::string(deployment::kSiteHost) + path;
  if (url->query()) site += "?" + *url->query();
  (void)open(site);
}

void on_page_load(host::Window& window, host::LoadState state) {
  if (state == host::LoadState::finished)
    (void)state::eval_in_webview(window, std::string(kTransparencyResetScript));
}

bool open_external(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url || !is_external_allowed(*url)) return false;
  return services::open_in_browser(url->href());
}

}  // namespace shell
