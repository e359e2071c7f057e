// The checks the host applies to pages before any command code runs. Kept free of GTK so they can be
// tested as plain functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"

namespace host {

inline constexpr std::string_view kInternalScheme = "brimla";
inline constexpr std::string_view kInternalOrigin = "brimla://localhost";

// What the engine tells about one request on the command channel.
struct ChannelRequest {
  std::string_view host;     // of the request URL
  std::string_view method;   // empty when the engine gave none
  const char* origin;        // the Origin header, nullptr when absent
  std::string_view window_label;  // the label of the calling web view, empty when unknown
  std::string_view command;  // the request path without its leading "/", as sent
  std::string_view top_document;  // the address of the calling view's committed top document
};

// The parts of a command channel address ("ipc://localhost/<command>") as the engine sent it: the
// authority and the path without its leading "/", up to a query or fragment, never decoded, so that
// "%76ault_status" names no command. Both are empty for an address of another scheme.
struct ChannelAddress {
  std::string_view host;
  std::string_view command;
};
ChannelAddress channel_address(std::string_view uri);

// Whether `url` is a document of the internal origin: the page scheme on "localhost", no port, no user.
bool is_internal_document(std::string_view url);

// True only for a POST to ipc://localhost from a page of the internal origin, from a window whose top
// document is internal too (an internal page that an outside page framed never speaks for the app),
// and for a command that the grants allow.
bool channel_request_allowed(const Context& context, const ChannelRequest& request);

// `text` as a literal in the engine's URL-filter language.
std::string url_filter_literal(std::string_view text);

// The content-filter rules (the engine's JSON rule list): every http(s) and ws(s) load is blocked but
// those to `allowed_hosts` (a leading "*." admits every subdomain) whose address names no user; the top
// frame loads only documents that `top_level_documents` (URL filters, case-sensitive) match; no frame
// loads an internal page.
std::string content_filter_rules(const std::vector<std::string>& allowed_hosts,
                                 const std::vector<std::string>& top_level_documents);

}  // namespace host
