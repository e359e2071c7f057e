#include <string>

#include "base/json.h"
#include "base/url.h"
#include "host/access.h"

namespace host {
namespace {

base::Json rule(std::string filter, std::string_view action) {
  return {{"trigger", {{"url-filter", std::move(filter)}}}, {"action", {{"type", std::string(action)}}}};
}

base::Json document_rule(std::string filter, std::string_view action, std::string_view context) {
  base::Json r = rule(std::move(filter), action);
  r["trigger"]["resource-type"] = base::Json::array({"document"});
  r["trigger"]["load-context"] = base::Json::array({std::string(context)});
  return r;
}

}  // namespace

std::string url_filter_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$*+?()[]{}|\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The engine judges URL text as it will load it: the serialised URL, its host already lower-cased,
// percent-decoded, IDNA-mapped and, for an address, in its canonical dotted or bracketed form. Its rule
// language has no alternation, and a later "ignore-previous-rules" lifts every earlier block, so the
// order matters: what is refused last stays refused.
std::string content_filter_rules(const std::vector<std::string>& allowed_hosts,
                                 const std::vector<std::string>& top_level_documents) {
  constexpr std::string_view kSchemes[] = {"^https?://", "^wss?://"};
  base::Json rules = base::Json::array();
  // Every http(s) and ws(s) load is refused; other schemes (the page scheme, the command channel, data:
  // and blob:) are left to the content policy: blocking them would break the page itself.
  for (auto scheme : kSchemes) rules.push_back(rule(std::string(scheme), "block"));
  // Then the allowed hosts, each matched whole: a serialised URL follows its host with the port or the
  // path, so "127.0.0.1.evil" and "127.0.0.1:x@evil" never match "127.0.0.1". A leading "*." names the
  // subdomains, not the domain itself.
  for (const auto& allowed : allowed_hosts) {
    // The pattern is the host as the URL parser writes it (lower case, IDNA's ASCII form, an address
    // in its canonical form), the form in which the engine's addresses reach the filter.
    const bool subdomains = allowed.starts_with("*.");
    auto parsed = base::parse_url("https://" + allowed.substr(subdomains ? 2 : 0) + "/");
    if (!parsed || parsed->host().empty()) continue;
    std::string pattern = (subdomains ? "[^/:?#@]+\\." : "") + url_filter_literal(parsed->host());
    for (auto scheme : kSchemes) {
      for (const char* end : {"/", ":[0-9]+/"}) {
        rules.push_back(rule(std::string(scheme) + pattern + end, "ignore-previous-rules"));
      }
    }
  }
  // A URL with a user name or a password names one host in its text and connects to another; the
  // authority is everything before the first "/" of a serialised URL.
  for (auto scheme : kSchemes) rules.push_back(rule(std::string(scheme) + "[^/]*@", "block"));
  // The top frame loads only the documents it is meant to show; every other top-level load is refused
  // before it leaves the engine, and the view is told of the failure (a top-level navigation elsewhere).
  rules.push_back(document_rule(".*", "block", "top-frame"));
  for (const auto& filter : top_level_documents) {
    base::Json allow = document_rule(filter, "ignore-previous-rules", "top-frame");
    allow["trigger"]["url-filter-is-case-sensitive"] = true;
    rules.push_back(std::move(allow));
  }
  // An internal page never runs inside a frame: framed by an outside page it would speak with the
  // internal origin.
  std::string internal = "^";
  internal.append(url_filter_literal(kInternalScheme)).append(":");
  rules.push_back(document_rule(std::move(internal), "block", "child-frame"));
  // A new window is never opened: the new-window handler decides where such a URL goes (an allowed
  // outside page to the system browser). Blocking the window's load here would keep it from being asked.
  base::Json popup = rule(".*", "ignore-previous-rules");
  popup["trigger"]["resource-type"] = base::Json::array({"popup"});
  rules.push_back(std::move(popup));
  return base::to_json_text(rules);
}

ChannelAddress channel_address(std::string_view uri) {
  constexpr std::string_view kPrefix = "ipc://";
  if (!uri.starts_with(kPrefix)) return {};
  uri.remove_prefix(kPrefix.size());
  std::size_t end = uri.find_first_of("/?#");
  ChannelAddress address{.host = uri.substr(0, end), .command = {}};
  if (end == std::string_view::npos || uri[end] != '/') return address;
  std::string_view path = uri.substr(end + 1);
  address.command = path.substr(0, path.find_first_of("?#"));
  return address;
}

bool is_internal_document(std::string_view text) {
  auto url = base::parse_url(text);
  return url && url->scheme() == kInternalScheme && url->host_kind() == base::HostKind::opaque &&
         url->host() == "localhost" && !url->port() && !url->has_credentials();
}

bool channel_request_allowed(const Context& context, const ChannelRequest& request) {
  return request.host == "localhost" && is_internal_document(request.top_document) &&
         request.method == "POST" && request.origin != nullptr && kInternalOrigin == request.origin &&
         !request.window_label.empty() && context.is_allowed &&
         context.is_allowed(request.command, request.window_label, request.origin);
}

}  // namespace host
