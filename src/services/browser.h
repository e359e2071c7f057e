// Opening URLs outside the application: the one road by which the shell hands a URL to the user's
// default browser or mail program. Nothing here ever opens a page inside the application's window.
#pragma once

#include <string_view>

namespace services {

// Hands `url` to the system's URL handler when it parses as a URL whose scheme is exactly "https" or
// "mailto", in the form the parser writes it. True when the handler was started; false for a text that
// is not a URL, any other scheme, or a handler that could not be started. Never waits for the browser.
// Safe from any thread.
bool open_in_browser(std::string_view url);

// The launch alone, with no scheme test: `url` goes to the URL handler as it is. For callers that open
// a page of their own making (the loop-back picker page); everything else uses `open_in_browser`.
bool launch_browser(std::string_view url);

}  // namespace services
