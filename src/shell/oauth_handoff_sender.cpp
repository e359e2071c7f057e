#include "shell/oauth_handoff_sender.h"

#include <chrono>
#include <string>

#include "base/file.h"
#include "base/secure.h"
#include "platform/loopback.h"
#include "services/google_drive/oauth_handoff.h"

namespace shell {
namespace {

constexpr std::chrono::milliseconds kSendTimeout{2000};

}  // namespace

bool send_oauth_handoff(std::string_view url) {
  auto path = services::oauth_handoff_path();
  if (!path) return false;
  // Whatever stands in the file's place (a FIFO, a device) is refused at once: the sender always ends.
  auto bytes = base::read_file(*path, services::kMaxHandoffFileBytes);
  if (!bytes) return false;
  auto info = services::read_oauth_handoff_info(*bytes);
  base::zeroize_string(*bytes);
  if (!info) return false;
  // The URL carries the sign-in's authorisation code: no copy of it outlives the send.
  services::OAuthHandoffMessage message{std::move(info->nonce), std::string(url)};
  std::string line = services::write_oauth_handoff_message(message);
  bool sent = !platform::send_to_loopback(info->port, line, kSendTimeout);
  base::zeroize_string(line);
  base::zeroize_string(message.url);
  base::zeroize_string(message.nonce);
  return sent;
}

}  // namespace shell
