/*
 * Turns the Google sign-in into JSON text and back, and passes that text to and from the secret
 * store. Loading checks the store's status, then read_stored_auth has read_sign_in apply
 * read_record; saving gives save_sign_in a callback that runs write_stored_auth. Both tokens are
 * wiped from the JSON tree after writing and from a StoredAuth when it is destroyed.
 */
#include "services/google_drive/auth_store.h"

#include <array>

#include "base/json.h"
#include "base/secure.h"
#include "state/connect_generation.h"
#include "vault/keychain.h"

namespace services::google_drive {
namespace {

constexpr std::array<std::string_view, 4> kStoredAuthFields = {"access_token", "refresh_token", "expires_at",
                                                               "account"};

std::optional<StoredAuth> read_record(const base::Json& value) {
  auto record = base::Record::read(value, kStoredAuthFields, "struct StoredAuth");
  if (!record) return std::nullopt;
  StoredAuth auth;
  // The last branch below takes whatever is not a token, so another text field added to this list
  // would overwrite account unless it gets a branch of its own.
  for (std::string_view field : {"access_token", "refresh_token", "account"}) {
    auto text = sign_in_text(*record, field);
    // Leaving here drops a half-filled auth; its destructor wipes an access token already moved
    // in.
    if (!text) return std::nullopt;
    std::string& slot = field == "access_token"    ? auth.access_token
                        : field == "refresh_token" ? auth.refresh_token
                                                   : auth.account;
    slot = std::move(*text);
  }
  auto expires_field = record->require("expires_at");
  if (!expires_field) return std::nullopt;
  auto expires_at = base::json_unsigned(**expires_field, UINT64_MAX, "u64");
  if (!expires_at) return std::nullopt;
  auth.expires_at = *expires_at;
  return auth;
}

}  // namespace

StoredAuth::~StoredAuth() {
  base::zeroize_string(access_token);
  base::zeroize_string(refresh_token);
}

std::string write_stored_auth(const StoredAuth& auth) {
  base::Json record = base::json_object_with_room(4);
  record["access_token"] = auth.access_token;
  record["refresh_token"] = auth.refresh_token;
  record["expires_at"] = auth.expires_at;
  record["account"] = auth.account;
  std::string text = base::to_json_text(record);
  // The tree holds its own copies of both tokens; the returned text still carries them in plain
  // form.
  base::zeroize_json(record);
  return text;
}

std::optional<StoredAuth> read_stored_auth(std::string_view text) {
  return read_sign_in<StoredAuth>(text, read_record);
}

GoogleAuthStore& google_auth_store() {
  static KeychainSignInStore store(vault::kGoogleDriveAuthItem, state::google_connect_generation);
  return store;
}

std::optional<StoredAuth> load_google_drive_auth(GoogleAuthStore& store) {
  GoogleAuthStore::Loaded loaded = store.load();
  if (loaded.status != GoogleAuthStore::Status::present) return std::nullopt;
  return read_stored_auth(loaded.bytes);
}

std::expected<void, std::string> save_google_drive_auth(GoogleAuthStore& store, std::uint64_t snapshot,
                                                        const StoredAuth& auth) {
  // The token text is built only when save_sign_in calls this, and auth is captured by reference,
  // not copied.
  return save_sign_in(store, snapshot, [&] { return write_stored_auth(auth); });
}

std::string write_google_drive_status(bool connected, bool configured, std::string_view account) {
  base::Json status = base::Json::object();
  status["connected"] = connected;
  status["configured"] = configured;
  status["account"] = account;
  return base::to_json_text(status);
}

}  // namespace services::google_drive
