// A plain HTTP client for the loop-back servers: it sends what a test scripts and reads what comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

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

// Sends all of `data` on one connection while reading what comes back until the server closes.
struct WholeExchange {
  bool sent = false;  // every byte went out, none refused by a reset
  std::string received;
  bool reset = false;  // the connection ended in a reset rather than an orderly close
};
WholeExchange loopback_exchange_whole(std::uint16_t port, const std::string& data);

// A connection that a test holds open, sending only when told to: a slow or silent peer.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::uint16_t port);
  bool connected() const { return fd_.ok(); }
  // False once the server has closed or reset the connection.
  bool send(const std::string& data);
  // Sends `data` a few bytes at a time, pausing between them, until all is sent or a send fails; false
  // when one failed.
  bool trickle(const std::string& data, std::size_t piece, std::chrono::milliseconds pause);

 private:
  base::UniqueFd fd_;
};

}  // namespace test
