#include "services/browser.h"

#include "base/url.h"
#include "platform/url_handler.h"

namespace services {

bool open_in_browser(std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return false;
  // The parser lower-cases the scheme, so "HTTPS:" passes and "javascript:", "file:" or "http:" never do.
  if (parsed->scheme() != "https" && parsed->scheme() != "mailto") return false;
  return launch_browser(parsed->href());
}

bool launch_browser(std::string_view url) {
  return platform::launch_url_handler(url);
}

}  // namespace services
