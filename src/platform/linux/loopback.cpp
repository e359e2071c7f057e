#include "platform/loopback.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {
namespace {

// Call it straight after the failing call, before anything else can change errno. In a return
// statement it is evaluated before a local UniqueFd closes its socket.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// 1500 ms becomes 1 s and 500000 us. Zero becomes {0, 0}, which the socket timeout options take as
// no timeout at all.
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
  // Set after connect, so it bounds the sends and not the connecting. It applies to each send
  // call, not to the data as a whole.
  timeval timeout = to_timeval(send_timeout);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (!data.empty()) {
    // MSG_NOSIGNAL: a listener that went away is an error here, not a SIGPIPE that ends the process.
    ssize_t n = ::send(fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // send may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
    // other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoopbackConnection::use_blocking_with_timeouts(std::chrono::milliseconds timeout) {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  // The receive and send timeouts have an effect only on a blocking socket, so the non-blocking
  // flag is cleared and the other flags are kept.
  if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
  timeval value = to_timeval(timeout);
  (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// Returns as soon as some bytes are there, often fewer than the buffer holds. An orderly close by
// the peer, a timeout and an error all give nullopt, and so does an empty buffer.
std::optional<std::size_t> LoopbackConnection::receive_once(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }
}

// False can come after part of the data has gone out, so the peer may hold a truncated message.
// Empty data succeeds without a call.
bool LoopbackConnection::send_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<LoopbackListener, std::error_code> LoopbackListener::bind_any_port(std::optional<int> backlog) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel for a free port.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), backlog.value_or(SOMAXCONN)) != 0) {
    return std::unexpected(last_error());
  }
  return LoopbackListener(std::move(fd));
}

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

std::expected<std::optional<LoopbackConnection>, std::error_code> LoopbackListener::accept() {
  int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<LoopbackConnection>(LoopbackConnection(base::UniqueFd(fd)));
  // An empty optional means "nothing this time, keep listening", and covers an interrupted call
  // too. Other errors, such as EMFILE when descriptors run out, go to the caller.
  if (errno == EAGAIN || errno == EWOULDBLOCK || is_connection_error(errno))
    return std::optional<LoopbackConnection>();
  return std::unexpected(last_error());
}

}  // namespace platform
