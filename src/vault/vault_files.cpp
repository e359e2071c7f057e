#include "vault/vault_files.h"

#include <array>
#include <span>
#include <string_view>

#include "vault/hello_lock.h"
#include "vault/keychain.h"
#include "vault/sealed_key.h"

namespace vault {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kVaultItems{kVaultKeyItem, kVaultKeyLockedItem};
constexpr std::array<std::string_view, 2> kMarkers{kVaultCreatedMarker, "created"};

}  // namespace

void delete_credential_of_sealed_key() {
  KeychainRead sealed = keychain_get(kVaultKeyLockedItem);
  if (!sealed.present()) return;
  if (auto record = parse_sealed_key(std::span(sealed.value.data(), sealed.value.size()))) {
    hello_delete_credential(record->name);
  }
}

void remove_vault_files(const fs::path& store_folder) {
  // Under the store's lock no vault item write is under way, so every twin of a vault item is a leftover.
  auto lock = lock_keychain_store(store_folder);
  for (std::string_view item : kVaultItems) {
    keychain_remove_item_file(store_folder, item);
    if (lock) keychain_remove_twins(store_folder, item);
  }
  for (std::string_view marker : kMarkers) {
    std::error_code ignored;
    fs::remove(store_folder / marker, ignored);
  }
}

}  // namespace vault
