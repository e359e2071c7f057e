// The Google Drive sign-in: an authorization-code flow with PKCE in the system browser, whose redirect
// reaches this instance through the URL scheme and a second instance of the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/google_drive/auth_store.h"
#include "services/google_drive/config.h"

namespace services::google_drive {

// The longest authorization code accepted from a callback, in bytes.
inline constexpr std::size_t kMaxAuthorizationCode = 2048;
// The name under which the desktop lists the redirect's handler.
inline constexpr std::string_view kSchemeHandlerName = "Brimla Google Sign-In";

// The authorization endpoint with the nine query pairs of the request, form-encoded; no client secret
// is ever sent. "invalid_authorize_url" when the endpoint does not parse.
std::expected<std::string, std::string> google_authorize_url(const GoogleDriveConfig& config,
                                                             std::string_view redirect_uri,
                                                             std::string_view challenge,
                                                             std::string_view state);

// The authorization code that a callback URL carries, checked in this order: the URL parses and has the
// redirect scheme (any letter case), else "invalid_callback"; an "error" pair gives "cancelled" for
// "access_denied" and "oauth_error" for anything else; the state must equal the one sent
// ("state_mismatch"); the code must have 1 to 2,048 bytes ("missing_code"). For repeated pairs the last
// one counts.
std::expected<std::string, std::string> check_google_callback(std::string_view url, std::string_view scheme,
                                                              std::string_view state);

// The account of a Drive "about" reply: the e-mail address when it is not blank, else the display name
// when that is not blank, else ""; nothing when the reply does not parse.
std::optional<std::string> account_from_about(std::string_view body);

// The command: signs in and answers the connected status, or one of the sign-in's codes.
asio::awaitable<std::expected<std::string, std::string>> google_drive_connect();
asio::awaitable<std::expected<std::string, std::string>> google_drive_connect(GoogleAuthStore& store);

}  // namespace services::google_drive
