// What the main web view may load, and where everything else goes. The view shows only the packed
// pages and two narrow kinds of embedded video page; allowed outside links open in the system browser
// and the view stays where it is; no second window is ever opened.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "host/app.h"

namespace shell {

// Hands a URL text to the system browser and answers whether it started; `services::open_in_browser`
// in the application, a recorder in tests.
using UrlOpener = std::function<bool(std::string_view url)>;

// The internal page origin: the page scheme with the host "localhost", no port and no user name or
// password. Its https form is not served here, so it is not internal.
bool is_internal_url(const base::Url& url);

// Whether `url` may go to the system browser: the speech settings page's exact address, any mailto
// URL, and https URLs with a host and no user name or password.
bool is_external_allowed(const base::Url& url);

// True when every character is one of A-Z, a-z, 0-9, "-" and "_".
bool is_video_id(std::string_view text);

// The documents the top frame may load (what `on_navigation` lets the view load, on the hosts that
// `allowed_hosts` admits), as the engine's URL filters over the serialised URL without its fragment;
// the view refuses every other top-level load before it leaves the engine. Matched case-sensitively.
std::vector<std::string> top_level_document_filters(const std::vector<std::string>& allowed_hosts);

// A top-level navigation (redirects included): true lets the view load it, false cancels. Internal
// pages, the embedded player and the trailer page load; an outside URL that `is_external_allowed`
// accepts goes to `open` instead; everything else is cancelled.
bool on_navigation(std::string_view url, const UrlOpener& open);

// A request for a new window (a link with a target, `window.open`). Never opens one: an allowed
// outside URL goes to `open`, and an internal path goes to the product web site's page of the same
// path and query.
void on_new_window(std::string_view url, const UrlOpener& open);

// After a page has finished loading, runs the transparency reset in it again.
void on_page_load(host::Window& window, host::LoadState state);

// The `open_external` command: true when `url` is an absolute URL that `is_external_allowed` accepts
// and the system browser was started with it.
bool open_external(std::string_view url);

}  // namespace shell
