// The OneDrive sign-in as it is kept: the record of the secret item "microsoft-auth", the interface
// through which every OneDrive routine reaches it, and the connection status the page is shown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/sign_in_store.h"

namespace services {

// The stored sign-in. Every text is zeroed when the record is dropped.
struct StoredAuth {
  std::string access_token;
  std::string refresh_token;     // empty when the token service gave none
  std::uint64_t expires_at = 0;  // unix seconds
  std::string account;           // the label shown to the user; may be empty
  std::string account_id;        // the Graph user id; may be empty

  StoredAuth() = default;
  StoredAuth(const StoredAuth&) = default;
  StoredAuth(StoredAuth&&) noexcept = default;
  StoredAuth& operator=(const StoredAuth&) = default;
  StoredAuth& operator=(StoredAuth&&) noexcept = default;
  ~StoredAuth();
};

// {"access_token","refresh_token","expires_at","account","account_id"}, compact, in that order.
std::string write_stored_auth(const StoredAuth& auth);
// One JSON object; unknown keys are skipped, "account_id" may be absent. A missing required key, a
// repeated key or a value of another type reads as nothing. Every text of the parse is zeroed.
std::optional<StoredAuth> read_stored_auth(std::string_view text);

// What the OneDrive routines need of the secret store and of the sign-in's generation counter.
using MicrosoftAuthStore = SignInStore;

// The item "microsoft-auth" in the secret store and the process-wide `microsoft_connect_generation`.
MicrosoftAuthStore& microsoft_auth_store();

// The stored record, or nothing when it is absent, cannot be read or does not parse.
std::optional<StoredAuth> load_microsoft_auth(MicrosoftAuthStore& store);

// Writes `auth` unless the user disconnected since `snapshot` was taken: "cancelled" then, also when the
// disconnect came while the item was written (the item is deleted again); otherwise the store's error.
std::expected<void, std::string> save_microsoft_auth(MicrosoftAuthStore& store, const StoredAuth& auth,
                                                     std::uint64_t snapshot);

// {"connected","account","accountId"}, compact, in that order.
std::string write_microsoft_status(bool connected, std::string_view account, std::string_view account_id);

// The command `microsoft_status`: the status of the stored record (empty texts when there is none).
std::string microsoft_status();
std::string microsoft_status(MicrosoftAuthStore& store);

}  // namespace services
