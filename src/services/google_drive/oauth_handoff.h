// The Google sign-in hand-off between two instances: the file in which the waiting instance says where
// it listens and which nonce to prove, and the one line that the second instance sends it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace services {

inline constexpr std::string_view kHandoffFileName = "google-oauth-handoff.json";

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

}  // namespace services
