// Signing in to OneDrive (the authorization-code flow with PKCE, in the system browser, with a redirect
// to a loop-back server) and disconnecting.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/microsoft/auth_store.h"

namespace services {

// The JSON body of the Graph profile request made at sign-in; absent and null both read as none.
struct MeReply {
  std::optional<std::string> id;
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
  std::optional<std::string> mail;
};

// One JSON object; other keys are skipped; a repeated key or a value of another type reads as nothing.
std::optional<MeReply> read_me_reply(std::string_view body);

struct MicrosoftAccount {
  std::string account;  // the first of mail, user principal name, display name that is not blank, as received
  std::string account_id;  // the id trimmed of white space
};
MicrosoftAccount account_of(const MeReply& me);

// The command `microsoft_connect`: the connection status {"connected":true,...} once the sign-in is
// stored, or one of the sign-in's error texts ("loopback_bind_failed", "open_browser_failed", "timeout",
// "state_mismatch", "cancelled", "network", "token_exchange_failed", a store error, ...).
asio::awaitable<std::expected<std::string, std::string>> microsoft_connect();
asio::awaitable<std::expected<std::string, std::string>> microsoft_connect(MicrosoftAuthStore& store);

// The command `microsoft_disconnect`: empties the list continuation table, moves the generation on (a
// sign-in in flight gives up) and deletes the item; "disconnect_failed" when it is still there or
// cannot be read afterwards.
std::expected<void, std::string> microsoft_disconnect();
std::expected<void, std::string> microsoft_disconnect(MicrosoftAuthStore& store);

}  // namespace services
