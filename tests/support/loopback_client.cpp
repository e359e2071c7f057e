#include "support/loopback_client.h"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace test {
namespace {

base::UniqueFd connect_to(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An empty descriptor tells the callers that the connection failed; a refused port ends up here.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // A safety net: a server that never closes must not hang the test.
  timeval limit{30, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

}  // namespace

std::optional<std::string> loopback_exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                                             std::chrono::milliseconds pause) {
  base::UniqueFd fd = connect_to(port);
  if (!fd) return std::nullopt;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    // A server that already answered and closed may refuse the rest; what it answered is still read.
    (void)::send(fd.get(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the peer's orderly close. A negative result includes the receive timeout, after
    // which the bytes gathered so far are returned just like a complete answer.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::optional<std::string> loopback_get(std::uint16_t port, const std::string& target) {
  return loopback_exchange(port, {"GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                  "\r\nAccept: text/html\r\n\r\n"});
}

bool loopback_send_and_close(std::uint16_t port, const std::string& data) {
  base::UniqueFd fd = connect_to(port);
  if (!fd) return false;
  (void)::send(fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
  return true;
}

bool loopback_listening(std::uint16_t port) {
  // The probe is a real connection, closed again without a byte sent, so the server may see it as
  // an empty client.
  return connect_to(port).ok();
}

WholeExchange loopback_exchange_whole(std::uint16_t port, const std::string& data) {
  WholeExchange exchange;
  base::UniqueFd fd = connect_to(port);
  if (!fd) return exchange;
  std::thread sender([&] {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    exchange.sent = true;
  });
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) exchange.reset = true;
    if (n <= 0) break;
    exchange.received.append(buffer, static_cast<std::size_t>(n));
  }
  sender.join();
  return exchange;
}

LoopbackPeer::LoopbackPeer(std::uint16_t port) : fd_(connect_to(port)) {}

bool LoopbackPeer::send(const std::string& data) {
  return fd_ &&
         ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

bool LoopbackPeer::trickle(const std::string& data, std::size_t piece, std::chrono::milliseconds pause) {
  for (std::size_t i = 0; i < data.size(); i += piece) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (!send(data.substr(i, piece))) return false;
  }
  return true;
}

}  // namespace test
