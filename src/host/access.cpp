#include <string>

#include "base/json.h"
#include "host/access.h"

namespace host {
namespace {

std::string escape_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$*+?()[]{}|\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Blocks every http(s) and ws(s) load, then lets the allowed hosts through. Other schemes (the page
// scheme, the command channel, data: and blob:) are left to the content policy: the filter also sees
// custom-scheme loads, and blocking them would break the page itself. The engine's rule language has
// no alternation, so each scheme family gets rules of its own; the engine always gives these URLs a
// path, so a host is followed by ":" or "/". A leading "*." names the subdomains, not the domain itself.
std::string content_filter_rules(const std::vector<std::string>& allowed_hosts) {
  constexpr std::string_view kSchemes[] = {"^https?://", "^wss?://"};
  base::Json rules = base::Json::array();
  for (auto scheme : kSchemes) {
    rules.push_back({{"trigger", {{"url-filter", std::string(scheme)}}}, {"action", {{"type", "block"}}}});
  }
  for (const auto& host : allowed_hosts) {
    std::string pattern = host.starts_with("*.") ? "([^/:?#@]+\\.)" + escape_regex(host.substr(2))
                                                  : escape_regex(host);
    for (auto scheme : kSchemes) {
      rules.push_back({{"trigger", {{"url-filter", std::string(scheme) + pattern + "[:/]"}}},
                       {"action", {{"type", "ignore-previous-rules"}}}});
    }
  }
  // A new window is never opened: the new-window handler decides where such a URL goes (an allowed
  // outside page to the system browser). Blocking the window's load here would keep it from being asked.
  rules.push_back({{"trigger", {{"url-filter", ".*"}, {"resource-type", {"popup"}}}},
                   {"action", {{"type", "ignore-previous-rules"}}}});
  return base::to_json_text(rules);
}

bool channel_request_allowed(const Context& context, const ChannelRequest& request) {
  return request.host == "localhost" && request.method == "POST" && request.origin != nullptr &&
         kInternalOrigin == request.origin && !request.window_label.empty() && context.is_allowed &&
         context.is_allowed(request.command, request.window_label, request.origin);
}

}  // namespace host
