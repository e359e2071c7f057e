// TCP on this machine's loop-back address: sending to a local listener, and the listeners of the
// sign-in redirects and the picker page, which accept only connections made to 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"

namespace platform {

// Connects to 127.0.0.1 at `port` (blocking, with no connect time-out of its own), gives the socket the
// send time-out `send_timeout` (a failure to set it is ignored), writes all of `data` and closes the
// connection without reading anything. The error is the first step's that failed.
std::error_code send_to_loopback(std::uint16_t port, std::string_view data,
                                 std::chrono::milliseconds send_timeout);

// One accepted connection; closed when it is dropped.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(base::UniqueFd fd) : fd_(std::move(fd)) {}

  // Blocking mode with this receive and send time-out; failures of these settings are ignored, as the
  // receive and the send then fail on their own.
  void use_blocking_with_timeouts(std::chrono::milliseconds timeout);
  // One receive of at most `buffer.size()` bytes: how many arrived; nothing when the receive failed or
  // timed out, or when the peer closed without sending.
  std::optional<std::size_t> receive_once(std::span<char> buffer);
  // Writes all of `data`; false when a send fails or times out (a peer that went away never raises
  // SIGPIPE).
  bool send_all(std::string_view data);

 private:
  base::UniqueFd fd_;
};

// A TCP listener on 127.0.0.1 only; closed when it is dropped.
class LoopbackListener {
 public:
  // Binds to 127.0.0.1 on a port the system chooses, and listens with `backlog` pending connections at
  // most (the system's largest when not given).
  static std::expected<LoopbackListener, std::error_code> bind_any_port(
      std::optional<int> backlog = std::nullopt);

  // The port the system chose.
  std::expected<std::uint16_t, std::error_code> port() const;
  std::error_code set_nonblocking();

  // One waiting connection, or nothing when none is waiting. A connection that its peer gave up before
  // it was taken counts as none waiting, not as a failure of the listener.
  std::expected<std::optional<LoopbackConnection>, std::error_code> accept();

  void close() { fd_.reset(); }
  bool is_open() const { return fd_.ok(); }

 private:
  explicit LoopbackListener(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace platform
