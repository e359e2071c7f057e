// TCP on this machine's loop-back address: sending to a local listener, and the listeners of the
// sign-in redirects and the picker page, which accept only connections made to 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// How long one connection may take, whatever its peer does.
struct ConnectionLimits {
  // For the whole request (every receive from now on) and again for the whole answer (every send from
  // the first one on, and the drain after it): a peer that trickles its bytes, or reads ours slowly,
  // cannot stretch either.
  std::chrono::milliseconds whole{2'000};
  // Asked while a receive or a send waits; true makes it give up at once.
  std::function<bool()> stop;
  // How often `stop` is asked while waiting.
  std::chrono::milliseconds check_every{20};
};

// One accepted connection; closed when it is dropped.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(base::UniqueFd fd) : fd_(std::move(fd)) {}

  // Bounds every later receive and send by `limits`. Without it they wait as long as their peer.
  void limit(ConnectionLimits limits);
  // One receive of at most `buffer.size()` bytes: how many arrived; nothing when the receive failed, the
  // connection's time ran out or it was stopped, or the peer closed without sending.
  std::optional<std::size_t> receive_once(std::span<char> buffer);
  // Writes all of `data`; false when a send fails, the connection's time runs out or it is stopped (a
  // peer that went away never raises SIGPIPE).
  bool send_all(std::string_view data);
  // Ends the connection once an answer has been sent: says that nothing more comes, reads and drops
  // what the peer still sends (at most `max_bytes`, within the connection's limits) until it closes,
  // then closes. Closing with unread bytes would reset the connection, and a peer may then lose the
  // answer before it has read it.
  void drain_and_close(std::size_t max_bytes);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  std::optional<std::size_t> receive_before(std::span<char> buffer, const std::optional<TimePoint>& deadline);
  // Waits until the connection is ready for `events`: false when `deadline` passed, it was stopped or
  // the wait failed.
  bool wait_for(short events, const std::optional<TimePoint>& deadline);
  // The answer's deadline, which starts with its first send.
  const std::optional<TimePoint>& answer_deadline();

  base::UniqueFd fd_;
  std::optional<std::chrono::milliseconds> whole_;
  std::optional<TimePoint> request_deadline_;
  std::optional<TimePoint> answer_deadline_;
  std::function<bool()> stop_;
  std::chrono::milliseconds check_every_{20};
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
