// Opening URLs outside the application: the one road by which the shell hands a URL to the user's
// default browser or mail program. Nothing here ever opens a page inside the application's window.
#pragma once

#include <optional>
#include <string_view>

#include "platform/private_file.h"

namespace services {

// Hands `url` to the system's URL handler when it parses as a URL whose scheme is exactly "https" or
// "mailto", in the form the parser writes it. True when the handler was started; false for a text that
// is not a URL, any other scheme, or a handler that could not be started. Never waits for the browser.
// Safe from any thread.
bool open_in_browser(std::string_view url);

// The launch alone, with no scheme test: `url` goes to the URL handler as it is. For callers that open
// a page of their own making (the loop-back picker page); everything else uses `open_in_browser`.
bool launch_browser(std::string_view url);

// The page that a private launch (below) sends the browser to; the page goes when this is dropped.
using BrowserForward = platform::PrivateFile;

// For URLs that carry a secret (the state and code challenge of a sign-in, the nonce of the picker
// page). Every local user can read the arguments of every process, so such a URL never becomes one:
// the handler is given the file URL of a page that only this user can read and that forwards the
// browser to `url`. The caller keeps the answer until the browser has had its time to read the page
// (the sign-in's or the pick's wait). Nothing when the URL is refused, the page cannot be written or the
// handler cannot be started. `open_in_browser_privately` has the URL rules of `open_in_browser`;
// `launch_browser_privately` takes the URL as it is, as `launch_browser` does.
std::optional<BrowserForward> open_in_browser_privately(std::string_view url);
std::optional<BrowserForward> launch_browser_privately(std::string_view url);

}  // namespace services
