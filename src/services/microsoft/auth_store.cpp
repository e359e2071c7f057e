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

std::optional<std::string> text_field(const base::Record& record, std::string_view name) {
  const base::Json* value = record.get(name);
  if (value == nullptr) return std::nullopt;
  auto text = base::json_string(*value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<StoredAuth> read_record(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kStoredAuthFields, "struct StoredAuth");
  if (!record) return std::nullopt;
  const base::Json* expires = record->get("expires_at");
  if (expires == nullptr) return std::nullopt;
  auto expires_at = base::json_unsigned(*expires, UINT64_MAX, "u64");
  if (!expires_at) return std::nullopt;
  StoredAuth auth;
  auto access = text_field(*record, "access_token");
  auto refresh = text_field(*record, "refresh_token");
  auto account = text_field(*record, "account");
  if (!access || !refresh || !account) return std::nullopt;
  auth.access_token = std::move(*access);
  auth.refresh_token = std::move(*refresh);
  auth.expires_at = *expires_at;
  auth.account = std::move(*account);
  if (record->get("account_id") != nullptr) {
    auto id = text_field(*record, "account_id");
    if (!id) return std::nullopt;
    auth.account_id = std::move(*id);
  }
  return auth;
}

class KeychainMicrosoftAuthStore final : public MicrosoftAuthStore {
 public:
  Loaded load() override {
    vault::KeychainRead read = vault::keychain_get(vault::kMicrosoftAuthItem);
    Loaded loaded;
    if (read.present()) {
      loaded.status = Status::present;
      loaded.bytes.assign(reinterpret_cast<const char*>(read.value.data()), read.value.size());
    } else {
      loaded.status = read.absent() ? Status::absent : Status::failed;
    }
    return loaded;
  }

  std::expected<void, std::string> save(std::string_view bytes) override {
    return vault::keychain_set(vault::kMicrosoftAuthItem, bytes);
  }

  void remove() override { vault::keychain_delete(vault::kMicrosoftAuthItem); }

  shell::ConnectGeneration& generation() override { return shell::microsoft_connect_generation; }

  std::expected<void, std::string> while_locked(const std::function<void()>& step) override {
    return vault::keychain_while_locked(vault::kMicrosoftAuthItem, step);
  }
};

}  // namespace

StoredAuth::~StoredAuth() {
  base::zeroize_string(access_token);
  base::zeroize_string(refresh_token);
  base::zeroize_string(account);
  base::zeroize_string(account_id);
}

MicrosoftAuthStore::Loaded::~Loaded() {
  base::zeroize_string(bytes);
}

std::string write_stored_auth(const StoredAuth& auth) {
  base::Json record = base::json_object_with_room(5);
  record["access_token"] = auth.access_token;
  record["refresh_token"] = auth.refresh_token;
  record["expires_at"] = auth.expires_at;
  record["account"] = auth.account;
  record["account_id"] = auth.account_id;
  std::string text = base::to_json_text(record);
  base::zeroize_json(record);
  return text;
}

std::optional<StoredAuth> read_stored_auth(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::nullopt;
  std::optional<StoredAuth> auth = read_record(*parsed);
  base::zeroize_json(*parsed);
  return auth;
}

MicrosoftAuthStore& microsoft_auth_store() {
  static KeychainMicrosoftAuthStore store;
  return store;
}

std::optional<StoredAuth> load_microsoft_auth(MicrosoftAuthStore& store) {
  MicrosoftAuthStore::Loaded loaded = store.load();
  if (loaded.status != MicrosoftAuthStore::Status::present) return std::nullopt;
  return read_stored_auth(loaded.bytes);
}

std::expected<void, std::string> save_microsoft_auth(MicrosoftAuthStore& store, const StoredAuth& auth,
                                                     std::uint64_t snapshot) {
  if (store.generation().changed_since(snapshot)) return std::unexpected(std::string("cancelled"));
  std::expected<void, std::string> outcome;
  // The write and the check after it are one step for other writers: a sign-in stored after this one
  // is never the record that this check deletes.
  auto locked = store.while_locked([&] {
    if (store.generation().changed_since(snapshot)) {
      outcome = std::unexpected(std::string("cancelled"));
      return;
    }
    std::string text = write_stored_auth(auth);
    outcome = store.save(text);
    base::zeroize_string(text);
    // A disconnect that came while the item was written must not leave the sign-in behind.
    if (outcome && store.generation().changed_since(snapshot)) {
      store.remove();
      outcome = std::unexpected(std::string("cancelled"));
    }
  });
  if (!locked) return locked;
  return outcome;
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
  if (!auth) return write_microsoft_status(false, "", "");
  return write_microsoft_status(true, auth->account, auth->account_id);
}

std::string microsoft_status() {
  return microsoft_status(microsoft_auth_store());
}

}  // namespace services
