// The checks the host applies to pages before any command code runs. Kept free of GTK so they can be
// tested as plain functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"

namespace host {

inline constexpr std::string_view kInternalOrigin = "brimla://localhost";

// What the engine tells about one request on the command channel.
struct ChannelRequest {
  std::string_view host;     // of the request URL
  std::string_view method;   // empty when the engine gave none
  const char* origin;        // the Origin header, nullptr when absent
  std::string_view window_label;  // the label of the calling web view, empty when unknown
  std::string_view command;  // the request path without its leading "/", as sent
};

// True only for a POST to ipc://localhost from a page of the internal origin, from a window and for a
// command that the grants allow.
bool channel_request_allowed(const Context& context, const ChannelRequest& request);

// The content-filter rules (the engine's JSON rule list) that block every http(s) and ws(s) load but
// those to `allowed_hosts`; a leading "*." admits every subdomain.
std::string content_filter_rules(const std::vector<std::string>& allowed_hosts);

}  // namespace host
