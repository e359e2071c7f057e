#include "services/browser.h"

#include <string>

#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "platform/url_handler.h"

namespace services {
namespace {

std::optional<std::string> allowed_url(std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::nullopt;
  // The parser lower-cases the scheme, so "HTTPS:" passes and "javascript:", "file:" or "http:" never do.
  if (parsed->scheme() != "https" && parsed->scheme() != "mailto") return std::nullopt;
  return parsed->href();
}

// A page that sends the browser on to `url` at once, with a link for a browser that does not follow.
std::string forward_page(std::string_view url) {
  std::string target = base::escape_markup(url);
  std::string page;
  page.reserve(512 + 2 * target.size());
  page.append(
          "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
          "content=\"no-referrer\">"
          "<meta http-equiv=\"refresh\" content=\"0;url=")
      .append(target)
      .append("\"><title>")
      .append(deployment::kProductName)
      .append("</title></head><body><p><a href=\"")
      .append(target)
      .append("\">Continue</a></p></body></html>\n");
  base::zeroize_string(target);
  return page;
}

// "file://" and the path, each segment percent-encoded.
std::string file_url(const std::filesystem::path& path) {
  std::string url = "file://";
  for (const auto& segment : path.relative_path()) {
    url += '/';
    url += base::percent_encode(segment.string(), base::PercentEncodeSet::component);
  }
  return url;
}

}  // namespace

bool open_in_browser(std::string_view url) {
  auto allowed = allowed_url(url);
  return allowed && launch_browser(*allowed);
}

bool launch_browser(std::string_view url) {
  return platform::launch_url_handler(url);
}

std::optional<BrowserForward> open_in_browser_privately(std::string_view url) {
  auto allowed = allowed_url(url);
  if (!allowed) return std::nullopt;
  auto forward = launch_browser_privately(*allowed);
  base::zeroize_string(*allowed);
  return forward;
}

std::optional<BrowserForward> launch_browser_privately(std::string_view url) {
  std::string page = forward_page(url);
  auto forward =
      platform::PrivateFile::create(std::string(deployment::kIdentifier) + "-open-", ".html", page);
  base::zeroize_string(page);
  if (!forward || !platform::launch_url_handler(file_url(forward->path()))) return std::nullopt;
  return forward;
}

}  // namespace services
