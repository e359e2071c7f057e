// The stored Google sign-in: the record kept in the secret item "google-drive-auth", the store through
// which every flow reaches it, and the connection status the page is shown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/sign_in_store.h"

namespace services::google_drive {

inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kDisconnectFailed = "disconnect_failed";

// The plaintext of the item: {"access_token","refresh_token","expires_at","account"}, compact and in
// that order. The tokens are zeroed when the record is dropped.
struct StoredAuth {
  std::string access_token;
  std::string refresh_token;     // empty when Google sent none
  std::uint64_t expires_at = 0;  // unix seconds
  std::string account;           // e-mail address or display name; empty when unknown

  StoredAuth() = default;
  StoredAuth(const StoredAuth&) = default;
  StoredAuth(StoredAuth&&) noexcept = default;
  StoredAuth& operator=(const StoredAuth&) = default;
  StoredAuth& operator=(StoredAuth&&) noexcept = default;
  ~StoredAuth();
};

std::string write_stored_auth(const StoredAuth& auth);
// All four keys required, others skipped, a repeated key or a wrong type refused.
std::optional<StoredAuth> read_stored_auth(std::string_view text);

// What the Google flows need of the secret store and of the connect generation.
using GoogleAuthStore = SignInStore;

// The secret item "google-drive-auth" and `google_connect_generation`.
GoogleAuthStore& google_auth_store();

// The stored record; nothing when there is none or it cannot be read or parsed.
std::optional<StoredAuth> load_google_drive_auth(GoogleAuthStore& store);
// Stores `auth` unless the generation moved on since `snapshot` ("cancelled", nothing written). When it
// moves while the item is written, the item is deleted again and the answer is "cancelled" too.
std::expected<void, std::string> save_google_drive_auth(GoogleAuthStore& store, std::uint64_t snapshot,
                                                        const StoredAuth& auth);

// {"connected":…,"configured":…,"account":…}, compact.
std::string write_google_drive_status(bool connected, bool configured, std::string_view account);

}  // namespace services::google_drive
