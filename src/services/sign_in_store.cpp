#include "services/sign_in_store.h"

#include "base/secure.h"
#include "vault/keychain.h"

namespace services {

SignInStore::Loaded::~Loaded() {
  base::zeroize_string(bytes);
}

SignInStore::Loaded KeychainSignInStore::load() {
  // The item's bytes are zeroed when `read` is dropped.
  vault::KeychainRead read = vault::keychain_get(item_);
  Loaded loaded;
  if (read.present()) {
    loaded.status = Status::present;
    loaded.bytes.assign(reinterpret_cast<const char*>(read.value.data()), read.value.size());
  } else {
    loaded.status = read.absent() ? Status::absent : Status::failed;
  }
  return loaded;
}

std::expected<void, std::string> KeychainSignInStore::save(std::string_view bytes) {
  return vault::keychain_set(item_, bytes);
}

void KeychainSignInStore::remove() {
  vault::keychain_delete(item_);
}

std::expected<void, std::string> KeychainSignInStore::while_locked(const std::function<void()>& step) {
  return vault::keychain_while_locked(item_, step);
}

std::expected<void, std::string> save_sign_in(SignInStore& store, std::uint64_t snapshot,
                                              const std::function<std::string()>& write) {
  constexpr std::string_view kCancelled = "cancelled";
  if (store.generation().changed_since(snapshot)) return std::unexpected(std::string(kCancelled));
  std::expected<void, std::string> outcome;
  // The write and the check after it are one step for other writers: a sign-in stored after this one
  // is never the record that this check deletes.
  auto locked = store.while_locked([&] {
    if (store.generation().changed_since(snapshot)) {
      outcome = std::unexpected(std::string(kCancelled));
      return;
    }
    std::string text = write();
    outcome = store.save(text);
    base::zeroize_string(text);
    // A disconnect that came while the item was written must not leave the sign-in behind.
    if (outcome && store.generation().changed_since(snapshot)) {
      store.remove();
      outcome = std::unexpected(std::string(kCancelled));
    }
  });
  if (!locked) return locked;
  return outcome;
}

std::optional<std::string> sign_in_text(const base::Record& record, std::string_view name) {
  const base::Json* value = record.get(name);
  if (value == nullptr) return std::nullopt;
  auto text = base::json_string(*value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace services
