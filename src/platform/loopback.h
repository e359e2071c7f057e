// Sending to a listener of this machine over TCP.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace platform {

// Connects to 127.0.0.1 at `port` (blocking, with no connect time-out of its own), gives the socket the
// send time-out `send_timeout` (a failure to set it is ignored), writes all of `data` and closes the
// connection without reading anything. The error is the first step's that failed.
std::error_code send_to_loopback(std::uint16_t port, std::string_view data,
                                 std::chrono::milliseconds send_timeout);

}  // namespace platform
