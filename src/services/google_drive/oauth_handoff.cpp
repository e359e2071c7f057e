#include "services/google_drive/oauth_handoff.h"

#include <array>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/file_lock.h"
#include "base/json.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/utf8.h"
#include "deployment_settings.h"
#include "platform/paths.h"
#include "platform/secret_memory.h"
#include "services/microsoft/loopback_server.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 2> kInfoFields = {"port", "nonce"};
constexpr std::array<std::string_view, 2> kMessageFields = {"nonce", "url"};

constexpr int kHandoffBacklog = 128;
// The waiting loop's pause between two accept attempts while nothing is waiting.
constexpr std::chrono::milliseconds kHandoffPoll{25};
// A line is read in pieces of this size, and no further once more than kMaxLine bytes have arrived.
constexpr std::size_t kReadPiece = 1024;
constexpr std::size_t kMaxLine = 8191;

// Everything the connection sent up to its first line feed (and whatever came with that piece), up to a
// little over 8 KiB, until the peer closed or a receive failed or timed out.
std::string read_handoff_line(platform::LoopbackConnection& connection) {
  std::string received;
  // Room for the longest read, so that no earlier copy of the line is left behind by a reallocation.
  received.reserve(kMaxLine + 1 + kReadPiece);
  std::array<char, kReadPiece> piece{};
  while (received.find('\n') == std::string::npos && received.size() <= kMaxLine) {
    auto n = connection.receive_once(piece);
    if (!n) break;
    received.append(piece.data(), *n);
  }
  base::secure_zero(piece.data(), piece.size());
  return received;
}

// The lock that every writer of the hand-off file holds. Best effort for the clean-up: a lock that
// cannot be taken leaves the check and removal to run without it, as before any lock.
std::optional<base::FileLock> lock_handoff_file(const std::filesystem::path& path) {
  auto lock = base::FileLock::acquire(base::lock_file_of(path));
  if (!lock) return std::nullopt;
  return std::optional<base::FileLock>(std::move(*lock));
}

std::expected<std::uint16_t, std::string> read_handoff_info_field(const base::Json& value) {
  auto port = base::json_unsigned(value, 65535, "u16");
  if (!port) return std::unexpected(port.error());
  return static_cast<std::uint16_t>(*port);
}

}  // namespace

std::expected<std::filesystem::path, std::string> oauth_handoff_path() {
  auto local = platform::local_app_data();
  if (!local) return std::unexpected(std::string("handoff_path_failed"));
  return *local / deployment::kIdentifier / kHandoffFileName;
}

std::expected<OAuthHandoffInfo, std::string> read_oauth_handoff_info(std::string_view bytes) {
  auto json = base::parse_json(bytes);
  if (!json) return std::unexpected(json.error());
  auto record = base::Record::read(*json, kInfoFields, "struct OAuthHandoffInfo");
  if (!record) return std::unexpected(record.error());
  auto port_value = record->require("port");
  if (!port_value) return std::unexpected(port_value.error());
  auto nonce_value = record->require("nonce");
  if (!nonce_value) return std::unexpected(nonce_value.error());
  auto port = read_handoff_info_field(**port_value);
  if (!port) return std::unexpected(port.error());
  auto nonce = base::json_string(**nonce_value);
  if (!nonce) return std::unexpected(nonce.error());
  return OAuthHandoffInfo{*port, std::move(*nonce)};
}

std::optional<OAuthHandoffMessage> read_oauth_handoff_message(std::string_view text) {
  auto json = base::parse_json(text);
  if (!json) return std::nullopt;
  std::optional<OAuthHandoffMessage> message;
  if (auto record = base::Record::read(*json, kMessageFields, "struct OAuthHandoffMessage")) {
    auto nonce = record->require("nonce");
    auto url = record->require("url");
    if (nonce && url) {
      auto nonce_text = base::json_string(**nonce);
      auto url_text = base::json_string(**url);
      if (nonce_text && url_text) message = OAuthHandoffMessage{std::move(*nonce_text), std::move(*url_text)};
    }
  }
  // The URL carries the authorisation code.
  base::zeroize_json(*json);
  return message;
}

std::string write_oauth_handoff_message(const OAuthHandoffMessage& message) {
  base::Json json = base::Json::object();
  json["nonce"] = message.nonce;
  json["url"] = message.url;
  std::string text = base::to_json_text(json);
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).append(1, '\n');
  // The URL carries the authorisation code.
  base::zeroize_json(json);
  base::zeroize_string(text);
  return line;
}

std::expected<OAuthHandoff, std::string> open_oauth_handoff(const std::filesystem::path& path) {
  auto listener = platform::LoopbackListener::bind_any_port(kHandoffBacklog);
  if (!listener || listener->set_nonblocking()) return std::unexpected(std::string(kHandoffBindFailed));
  auto port = listener->port();
  if (!port) return std::unexpected(std::string(kHandoffBindFailed));

  std::array<std::uint8_t, 24> random{};
  platform::fill_random(random);
  OAuthHandoff handoff{base::base64url_encode(random), path, std::move(*listener)};
  base::secure_zero(random.data(), random.size());

  (void)base::make_private_directory(path.parent_path());
  base::Json info = base::Json::object();
  info["port"] = *port;
  info["nonce"] = handoff.nonce;
  std::string text = base::to_json_text(info);
  base::zeroize_json(info);
  auto family = path;
  family += ".tmp";
  // Only the user may learn the nonce; the file lives as long as one wait and need not survive a crash.
  // Sign-ins that overlap write it one after another under its lock, which also makes every twin found
  // meanwhile ("<file>.<pid>.<n>.tmp") a leftover of a writer that died.
  auto written =
      base::write_file_locked(path, family, base::lock_file_of(path), text, {.mode = 0600, .sync = false});
  base::zeroize_string(text);
  if (!written) {
    handoff.listener.close();
    return std::unexpected(std::string(kHandoffWriteFailed));
  }
  return handoff;
}

std::expected<std::string, std::string> receive_oauth_handoff(OAuthHandoff handoff,
                                                              const state::ConnectGeneration& generation,
                                                              std::uint64_t snapshot, HandoffTimes times) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + times.wait;
  auto finish = [&](std::expected<std::string, std::string> outcome) {
    close_oauth_handoff(handoff);
    return outcome;
  };
  for (;;) {
    if (Clock::now() >= deadline || generation.changed_since(snapshot))
      return finish(std::unexpected(std::string("cancelled")));
    auto accepted = handoff.listener.accept();
    if (!accepted) return finish(std::unexpected(std::string("oauth_error")));
    if (!accepted->has_value()) {
      std::this_thread::sleep_for(kHandoffPoll);
      continue;
    }
    platform::LoopbackConnection connection = std::move(**accepted);
    // The time covers the whole line however it trickles in; a disconnect ends the read within one poll.
    connection.limit({.whole = times.receive_timeout,
                      .stop = [&] { return generation.changed_since(snapshot); },
                      .check_every = kHandoffPoll});
    std::string received = read_handoff_line(connection);
    if (generation.changed_since(snapshot)) {
      base::zeroize_string(received);
      return finish(std::unexpected(std::string("cancelled")));
    }
    std::string text = base::utf8_replace_invalid(received);
    base::zeroize_string(received);
    std::optional<OAuthHandoffMessage> message = read_oauth_handoff_message(base::trim_white_space(text));
    base::zeroize_string(text);
    if (message && constant_time_equal(message->nonce, handoff.nonce) &&
        !base::trim_white_space(message->url).empty()) {
      return finish(std::move(message->url));
    }
    if (message) base::zeroize_string(message->url);
  }
}

void close_oauth_handoff(OAuthHandoff& handoff) {
  if (!handoff.listener.is_open()) return;
  {
    auto lock = lock_handoff_file(handoff.path);
    // A sign-in started meanwhile has replaced the file with its own, which must stay for it.
    bool ours = true;
    if (auto bytes = base::read_file(handoff.path)) {
      if (auto info = read_oauth_handoff_info(*bytes)) {
        ours = constant_time_equal(info->nonce, handoff.nonce);
        base::zeroize_string(info->nonce);
      }
      base::zeroize_string(*bytes);
    }
    if (ours) {
      std::error_code ignored;
      std::filesystem::remove(handoff.path, ignored);
    }
  }
  handoff.listener.close();
  base::zeroize_string(handoff.nonce);
}

OAuthHandoff::~OAuthHandoff() {
  close_oauth_handoff(*this);
}

}  // namespace services
