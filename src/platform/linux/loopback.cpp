/*
 * Carries bytes over IPv4 TCP on the loopback address: a one-shot client send, a listener on a
 * port the kernel picks, and the connections it accepts. An accepted connection polls before each
 * receive or send, so its deadline and stop callback are checked between bounded waits. The
 * request's clock starts in limit(), while the answer's starts at the first send_all or
 * drain_and_close and is shared by both. Connection failures come back as false or an empty result
 * without a reason; the listener and the client send return error codes.
 */
#include "platform/loopback.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/secure.h"

namespace platform {
namespace {

// Must run before another call overwrites errno. In a return statement it is evaluated before the
// local UniqueFd closes its socket.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// 1500 ms becomes 1 s and 500000 µs. Zero becomes 0/0, which SO_SNDTIMEO takes as no time limit.
timeval to_timeval(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

// Errors of accept that belong to one connection rather than to the listener: the peer reset or gave up
// before the connection was taken, or Linux passed on a network error pending on the new socket.
bool is_connection_error(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::error_code send_to_loopback(std::uint16_t port, std::string_view data,
                                 std::chrono::milliseconds send_timeout) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return last_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return last_error();
  timeval timeout = to_timeval(send_timeout);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (!data.empty()) {
    // MSG_NOSIGNAL: a listener that went away is an error here, not a SIGPIPE that ends the process.
    ssize_t n = ::send(fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The timeout bounds each send, not the whole loop; one that expires with nothing sent arrives
    // here as EAGAIN.
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoopbackConnection::limit(ConnectionLimits limits) {
  whole_ = limits.whole;
  request_deadline_ = std::chrono::steady_clock::now() + limits.whole;
  // Clearing this lets the next answer start a fresh clock of the same length.
  answer_deadline_.reset();
  stop_ = std::move(limits.stop);
  // At least 1 ms: with zero, poll would return at once and wait_for would spin.
  check_every_ = std::max(limits.check_every, std::chrono::milliseconds(1));
}

const std::optional<LoopbackConnection::TimePoint>& LoopbackConnection::answer_deadline() {
  if (!answer_deadline_ && whole_) answer_deadline_ = std::chrono::steady_clock::now() + *whole_;
  return answer_deadline_;
}

// False means stopped, out of time or a poll failure. With 250 ms left and checks every 100 ms, an
// idle socket is polled for 100, 100 and about 50 ms; with neither deadline nor stop callback,
// poll waits indefinitely.
bool LoopbackConnection::wait_for(short events, const std::optional<TimePoint>& deadline) {
  for (;;) {
    if (stop_ && stop_()) return false;
    int timeout = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left still gives a 1 ms wait instead of counting as expired.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return false;
      timeout = static_cast<int>(std::min(left, check_every_).count());
    } else if (stop_) {
      timeout = static_cast<int>(check_every_.count());
    }
    pollfd entry{fd_.get(), events, 0};
    int ready = ::poll(&entry, 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    // Readiness includes a peer that closed or failed: the receive or send that follows says which.
    if (ready > 0) return true;
  }
}

std::optional<std::size_t> LoopbackConnection::receive_before(std::span<char> buffer,
                                                              const std::optional<TimePoint>& deadline) {
  for (;;) {
    if (!wait_for(POLLIN, deadline)) return std::nullopt;
    // Readiness can prove false, so the receive must not block; it goes back to waiting under the
    // same deadline.
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means the peer closed its side, which callers see just like an error.
    if (n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }
}

std::optional<std::size_t> LoopbackConnection::receive_once(std::span<char> buffer) {
  return receive_before(buffer, request_deadline_);
}

bool LoopbackConnection::send_all(std::string_view data) {
  const std::optional<TimePoint> deadline = answer_deadline();
  while (!data.empty()) {
    if (!wait_for(POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackConnection::drain_and_close(std::size_t max_bytes) {
  // Ends the sending side first, then reads what the peer still sends: closing with unread input
  // can reset the connection and lose the answer.
  if (fd_ && ::shutdown(fd_.get(), SHUT_WR) == 0) {
    const std::optional<TimePoint> deadline = answer_deadline();
    std::array<char, 4096> sink{};
    for (std::size_t drained = 0; drained < max_bytes;) {
      // The last read is capped: with max_bytes 5000, a full 4096 leaves at most 904.
      auto n = receive_before(std::span(sink.data(), std::min(sink.size(), max_bytes - drained)), deadline);
      if (!n) break;
      drained += *n;
    }
    base::secure_zero(sink.data(), sink.size());
  }
  fd_.reset();
}

std::expected<LoopbackListener, std::error_code> LoopbackListener::bind_any_port(std::optional<int> backlog) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), backlog.value_or(SOMAXCONN)) != 0) {
    return std::unexpected(last_error());
  }
  return LoopbackListener(std::move(fd));
}

// Reads back the port the kernel chose, since the bind asked for port 0.
std::expected<std::uint16_t, std::error_code> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(last_error());
  if (address.sin_family != AF_INET)
    return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return ntohs(address.sin_port);
}

std::error_code LoopbackListener::set_nonblocking() {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

// An empty optional means no connection this time and the listener remains usable; an error means
// the listener itself failed.
std::expected<std::optional<LoopbackConnection>, std::error_code> LoopbackListener::accept() {
  int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<LoopbackConnection>(LoopbackConnection(base::UniqueFd(fd)));
  if (errno == EAGAIN || errno == EWOULDBLOCK || is_connection_error(errno))
    return std::optional<LoopbackConnection>();
  return std::unexpected(last_error());
}

}  // namespace platform
