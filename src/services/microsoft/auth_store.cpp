/*
 * Converts the OneDrive sign-in between a StoredAuth and JSON text and moves that text in and out
 * of the secret store. A load passes the stored bytes through read_stored_auth to read_record, and
 * a save hands save_sign_in a callback that writes the text. The status routines answer from a
 * load alone, without a network request.
 */
#include "services/microsoft/auth_store.h"

#include <array>
#include <span>

#include "base/json.h"
#include "base/secure.h"
#include "vault/keychain.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 5> kStoredAuthFields = {"access_token", "refresh_token", "expires_at",
                                                               "account", "account_id"};

std::optional<StoredAuth> read_record(const base::Json& value) {
  auto record = base::Record::read(value, kStoredAuthFields, "struct StoredAuth");
  if (!record) return std::nullopt;
  const base::Json* expires = record->get("expires_at");
  if (expires == nullptr) return std::nullopt;
  auto expires_at = base::json_unsigned(*expires, UINT64_MAX, "u64");
  if (!expires_at) return std::nullopt;
  StoredAuth auth;
  auto access = sign_in_text(*record, "access_token");
  auto refresh = sign_in_text(*record, "refresh_token");
  auto account = sign_in_text(*record, "account");
  // The three texts must be present but may be empty: a sign-in for which no refresh token was
  // given is stored with an empty one.
  if (!access || !refresh || !account) return std::nullopt;
  auth.access_token = std::move(*access);
  auth.refresh_token = std::move(*refresh);
  auth.expires_at = *expires_at;
  auth.account = std::move(*account);
  // An absent account_id leaves the field empty, while one that cannot be read as text discards
  // the whole record.
  if (record->get("account_id") != nullptr) {
    auto id = sign_in_text(*record, "account_id");
    if (!id) return std::nullopt;
    auth.account_id = std::move(*id);
  }
  return auth;
}

}  // namespace

// Also wipes the tokens when read_record gives up on a bad account_id, after they were moved into
// the record.
StoredAuth::~StoredAuth() {
  base::zeroize_string(access_token);
  base::zeroize_string(refresh_token);
  base::zeroize_string(account);
  base::zeroize_string(account_id);
}

std::string write_stored_auth(const StoredAuth& auth) {
  base::Json record = base::json_object_with_room(5);
  record["access_token"] = auth.access_token;
  record["refresh_token"] = auth.refresh_token;
  record["expires_at"] = auth.expires_at;
  record["account"] = auth.account;
  record["account_id"] = auth.account_id;
  std::string text = base::to_json_text(record);
  // The tree holds its own copies of the tokens, apart from those in the returned text, so it is
  // zeroed separately.
  base::zeroize_json(record);
  return text;
}

std::optional<StoredAuth> read_stored_auth(std::string_view text) {
  return read_sign_in<StoredAuth>(text, read_record);
}

MicrosoftAuthStore& microsoft_auth_store() {
  static KeychainSignInStore store(vault::kMicrosoftAuthItem, state::microsoft_connect_generation);
  return store;
}

std::optional<StoredAuth> load_microsoft_auth(MicrosoftAuthStore& store) {
  MicrosoftAuthStore::Loaded loaded = store.load();
  if (loaded.status != MicrosoftAuthStore::Status::present) return std::nullopt;
  return read_stored_auth(loaded.bytes);
}

std::expected<void, std::string> save_microsoft_auth(MicrosoftAuthStore& store, const StoredAuth& auth,
                                                     std::uint64_t snapshot) {
  return save_sign_in(store, snapshot, [&] { return write_stored_auth(auth); });
}

std::string write_microsoft_status(bool connected, std::string_view account, std::string_view account_id) {
  base::Json status = base::Json::object();
  status["connected"] = connected;
  status["account"] = account;
  status["accountId"] = account_id;
  return base::to_json_text(status);
}

std::string microsoft_status(MicrosoftAuthStore& store) {
  std::optional<StoredAuth> auth = load_microsoft_auth(store);
  // The expiry is not looked at: a record whose access token has run out still counts as
  // connected, since a refresh may renew it.
  if (!auth) return write_microsoft_status(false, "", "");
  return write_microsoft_status(true, auth->account, auth->account_id);
}

std::string microsoft_status() {
  return microsoft_status(microsoft_auth_store());
}

}  // namespace services
