#include "services/google_drive/auth_store.h"

#include <array>

#include "base/json.h"
#include "base/secure.h"
#include "shell/connect_generation.h"

namespace services::google_drive {
namespace {

constexpr std::array<std::string_view, 4> kStoredAuthFields = {"access_token", "refresh_token", "expires_at",
                                                               "account"};

class KeychainAuthStore final : public GoogleAuthStore {
 public:
  vault::KeychainRead load() override { return vault::keychain_get(vault::kGoogleDriveAuthItem); }
  std::expected<void, std::string> save(std::string_view record) override {
    return vault::keychain_set(vault::kGoogleDriveAuthItem, record);
  }
  void remove() override { vault::keychain_delete(vault::kGoogleDriveAuthItem); }
  std::uint64_t generation() override { return shell::google_connect_generation.snapshot(); }
  std::expected<void, std::string> while_locked(const std::function<void()>& step) override {
    return vault::keychain_while_locked(vault::kGoogleDriveAuthItem, step);
  }
};

std::optional<StoredAuth> read_record(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kStoredAuthFields, "struct StoredAuth");
  if (!record) return std::nullopt;
  StoredAuth auth;
  for (std::string_view field : {"access_token", "refresh_token", "account"}) {
    auto present = record->require(field);
    if (!present) return std::nullopt;
    auto text = base::json_string(**present);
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
  base::zeroize_json(record);
  return text;
}

std::optional<StoredAuth> read_stored_auth(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::nullopt;
  auto auth = read_record(*parsed);
  base::zeroize_json(*parsed);
  return auth;
}

GoogleAuthStore& google_auth_store() {
  static KeychainAuthStore store;
  return store;
}

std::optional<StoredAuth> load_google_drive_auth(GoogleAuthStore& store) {
  // The item's bytes are zeroed when `read` is dropped, parsed or not.
  vault::KeychainRead read = store.load();
  if (!read.present()) return std::nullopt;
  return read_stored_auth(
      std::string_view(reinterpret_cast<const char*>(read.value.data()), read.value.size()));
}

std::expected<void, std::string> save_google_drive_auth(GoogleAuthStore& store, std::uint64_t snapshot,
                                                        const StoredAuth& auth) {
  if (store.generation() != snapshot) return std::unexpected(std::string(kCancelled));
  std::expected<void, std::string> outcome;
  // The write and the check after it are one step for other writers: a sign-in stored after this one
  // is never the record that this check deletes.
  auto locked = store.while_locked([&] {
    if (store.generation() != snapshot) {
      outcome = std::unexpected(std::string(kCancelled));
      return;
    }
    std::string record = write_stored_auth(auth);
    outcome = store.save(record);
    base::zeroize_string(record);
    // A disconnect that came while the item was written must not find it there afterwards.
    if (outcome && store.generation() != snapshot) {
      store.remove();
      outcome = std::unexpected(std::string(kCancelled));
    }
  });
  if (!locked) return locked;
  return outcome;
}

std::string write_google_drive_status(bool connected, bool configured, std::string_view account) {
  base::Json status = base::Json::object();
  status["connected"] = connected;
  status["configured"] = configured;
  status["account"] = account;
  return base::to_json_text(status);
}

}  // namespace services::google_drive
