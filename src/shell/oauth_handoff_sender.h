// The second instance of a Google sign-in redirect: it passes the redirect URL to the running instance
// that waits for it.
#pragma once

#include <string_view>

namespace shell {

// Reads the hand-off file, connects to its port on 127.0.0.1 and sends the one hand-off line carrying
// `url`. Answers whether the line was sent; every failure is silent (the caller ends with 0 either way).
bool send_oauth_handoff(std::string_view url);

}  // namespace shell
