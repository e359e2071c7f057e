// The Google sign-in hand-off between two instances: the file in which the waiting instance says where
// it listens and which nonce to prove, the one line that the second instance sends it, and the waiting
// instance's listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback.h"
#include "state/connect_generation.h"

namespace services {

inline constexpr std::string_view kHandoffFileName = "google-oauth-handoff.json";
// The hand-off file is a short line; a longer one is not ours.
inline constexpr std::size_t kMaxHandoffFileBytes = 64 * 1024;

// The hand-off file: "google-oauth-handoff.json" in the local data folder, or "handoff_path_failed" when
// that folder is unknown.
std::expected<std::filesystem::path, std::string> oauth_handoff_path();

// The content of the hand-off file.
struct OAuthHandoffInfo {
  std::uint16_t port = 0;  // the listener's port on 127.0.0.1
  std::string nonce;
};

// Reads the file's bytes: one JSON value, an object with "port" and "nonce" in any order (other members
// skipped) or the array [port, nonce]; a missing or repeated field, a port that is not a whole number
// from 0 to 65535, a nonce that is not a string, or anything but white space after the value is an
// error.
std::expected<OAuthHandoffInfo, std::string> read_oauth_handoff_info(std::string_view bytes);

// The line that the second instance sends to the listener.
struct OAuthHandoffMessage {
  std::string nonce;
  std::string url;  // the callback URL as the system passed it
};

// {"nonce":…,"url":…}, compact and in that order, followed by one line feed.
std::string write_oauth_handoff_message(const OAuthHandoffMessage& message);
// The object form (unknown keys skipped) or the array [nonce, url]; a missing or repeated field, or a
// value that is not a string, reads as nothing.
std::optional<OAuthHandoffMessage> read_oauth_handoff_message(std::string_view text);

inline constexpr std::string_view kHandoffBindFailed = "handoff_bind_failed";
inline constexpr std::string_view kHandoffWriteFailed = "handoff_write_failed";

// The waiting side of one sign-in, from the opening of the hand-off to its close. One that is dropped
// while still open (its wait lost to an exception, say) closes itself, so that its file never outlives
// the sign-in.
struct OAuthHandoff {
  std::string nonce;
  std::filesystem::path path;
  platform::LoopbackListener listener;

  OAuthHandoff(std::string nonce_text, std::filesystem::path file, platform::LoopbackListener socket)
      : nonce(std::move(nonce_text)), path(std::move(file)), listener(std::move(socket)) {}
  OAuthHandoff(OAuthHandoff&&) noexcept = default;
  OAuthHandoff& operator=(OAuthHandoff&&) = delete;
  ~OAuthHandoff();
};

// Listens on 127.0.0.1 (non-blocking, on a port of the system's choosing) and writes the hand-off file
// with that port and a fresh nonce, readable by the user alone. "handoff_bind_failed" or
// "handoff_write_failed", with the listener closed.
std::expected<OAuthHandoff, std::string> open_oauth_handoff(const std::filesystem::path& path);

struct HandoffTimes {
  std::chrono::milliseconds wait{180'000};
  // For the whole line of one connection, however it trickles in.
  std::chrono::milliseconds receive_timeout{2'000};
};

// Waits, blocking the calling thread, for a line that proves the nonce and carries a URL, and answers
// that URL as it was received. Lines that do not parse or prove another nonce are dropped. Ends with
// "cancelled" when the wait runs out or `generation` moves on from `snapshot` (seen within one poll,
// also while a line is being read), and with "oauth_error" when accepting fails. The hand-off is closed
// on every end.
std::expected<std::string, std::string> receive_oauth_handoff(OAuthHandoff handoff,
                                                              const state::ConnectGeneration& generation,
                                                              std::uint64_t snapshot,
                                                              HandoffTimes times = {});

// Deletes the hand-off file (a failure is ignored) unless a later sign-in has replaced it with its own,
// and closes the listener. The check and the deletion are one step under the lock that writers of the
// file take, so that a file written meanwhile by another sign-in, in this process or another, stays.
// A closed hand-off is closed again at no cost.
void close_oauth_handoff(OAuthHandoff& handoff);

}  // namespace services
