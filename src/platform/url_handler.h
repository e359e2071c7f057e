// The system's URL handler: the program that opens a URL in the user's default browser or mail program.
#pragma once

#include <string_view>

namespace platform {

// Starts the handler with `url` as its one argument and answers whether it started. The handler runs
// in a session of its own, outside the application's job, so that it and the browser it starts keep
// running when the application ends; it receives none of this process's descriptors (its standard
// streams are the null device), nothing waits for it, and it is collected in the background once it
// ends. Safe from any thread.
//
// The handler is /usr/bin/xdg-open. Test builds start the program named by $BRIMLA_TEST_URL_HANDLER
// instead when that is an absolute path, so that tests can record launches without opening a browser;
// release builds read no variable.
bool launch_url_handler(std::string_view url);

}  // namespace platform
