// A plain HTTP client for the loop-back servers: it sends what a test scripts and reads what comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

// Connects to 127.0.0.1 at `port`, sends each piece in turn (pausing `pause` between two), then reads
// until the server closes the connection. Nothing when the connection could not be made.
std::optional<std::string> loopback_exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                                             std::chrono::milliseconds pause = std::chrono::milliseconds(0));

// "GET {target} HTTP/1.1" with a Host header, as a browser sends the redirect.
std::optional<std::string> loopback_get(std::uint16_t port, const std::string& target);

// Connects, sends `data` and closes the connection without reading; false when it could not connect.
bool loopback_send_and_close(std::uint16_t port, const std::string& data);

// Whether anything accepts connections on the port.
bool loopback_listening(std::uint16_t port);

}  // namespace test
