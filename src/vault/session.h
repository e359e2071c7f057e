// The device session: an account sign-in of this device. The secret store refuses its item name and this
// platform has no web-authentication facility, so no session can exist here: the commands ask the store,
// get nothing, and give their fixed answers without sending anything.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/secure.h"

namespace vault {

// The name under which a session record would be stored; it is not on the store's list.
inline constexpr std::string_view kDeviceSessionItem = "device-session";

inline constexpr std::string_view kSignInFailed = "sign-in failed";
inline constexpr std::string_view kSignedOut = "signed_out";

struct SessionStatus {
  bool signed_in = false;
  std::string account;
};

// The stored session record: none unless the store answers a value, which it never does for this name.
std::optional<base::SecretBytes> load_device_session();
SessionStatus load_session_status();
// Compact JSON: signedIn, account.
std::string write_session_status(const SessionStatus& status);
// Asks the store to delete the record; for this name it does nothing.
void delete_device_session();

// The commands.
std::string session_status();
asio::awaitable<std::expected<void, std::string>> session_sign_in();
asio::awaitable<std::expected<std::string, std::string>> session_access_token(std::optional<bool> force);
asio::awaitable<void> session_sign_out();

}  // namespace vault
