// The application context: what the web-view host needs to know about the application when it is
// built. The shell produces it once at start (the page files, their policy and the access grants); it
// does not change while the program runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// One answer of the internal page scheme.
struct PageResponse {
  int status = 200;
  std::string content_type;
  // Further headers, in the order they are sent (Content-Security-Policy, Access-Control-Allow-Origin, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Context {
  std::string identifier;  // "ai.brimla.windows"
  std::string product_name;
  std::string version;

  // Serves one request of the internal page origin. `path` is the request path as the engine reports it,
  // still percent-encoded. Nothing when not even the application page exists.
  std::function<std::optional<PageResponse>(std::string_view path)> serve_page;

  // The access grants: whether `command` may be called from the window `window_label` by a page of
  // `origin`. The host runs this before the command handler sees a call.
  std::function<bool(std::string_view command, std::string_view window_label, std::string_view origin)>
      is_allowed;
};

}  // namespace host
