/*
 * Keeps the process-wide vault key state behind one mutex and decides when the key may be loaded.
 * A caller takes the session with lock_vault_session and passes it to ensure_vault_key, which
 * loads or creates the plain key in the locked page unless the lock is on; forget_vault_key undoes
 * that. Alongside the session runs an atomic flag, which lets the status report be built without
 * waiting for the mutex. Whether the lock is on is worked out from both the setting and the stored
 * key items.
 */
#include "vault/vault.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/json.h"
#include "base/secure.h"
#include "state/settings.h"
#include "vault/hardening.h"
#include "vault/hello_support.h"
#include "vault/keychain.h"

namespace vault {
namespace {

struct SessionSlot {
  std::mutex mutex;
  VaultSession session;
};

// Never destroyed: the guard and the sleep watch may lock the vault while static objects are torn down.
SessionSlot& VAULT_SESSION = *new SessionSlot;
std::atomic<bool> UNLOCKED{false};

}  // namespace

// The mutex is not recursive, so a thread that already holds the session must pass it on, as the
// functions below expect, and not call this again.
LockedVaultSession lock_vault_session() {
  return LockedVaultSession(std::unique_lock(VAULT_SESSION.mutex), VAULT_SESSION.session);
}

bool vault_unlocked() {
  return UNLOCKED.load();
}
void set_vault_unlocked(bool unlocked) {
  UNLOCKED.exchange(unlocked);
}

// For example, setting on with only a plain key gives on && false, so the lock is off and the
// setting is rewritten; setting off with only a sealed key gives off || true, so it is on.
bool lock_enabled() {
  const bool setting = state::load_settings().lock;
  const KeychainPresence plain = keychain_exists(kVaultKeyItem);
  const KeychainPresence sealed = keychain_exists(kVaultKeyLockedItem);
  // An unusable store says nothing about which keys exist, so the setting is neither overruled nor
  // rewritten here.
  if (plain == KeychainPresence::unusable || sealed == KeychainPresence::unusable) return setting;
  const bool has_sealed = sealed == KeychainPresence::present;
  const bool enabled = plain == KeychainPresence::present ? setting && has_sealed : setting || has_sealed;
  if (enabled == setting) return enabled;
  // The file is read again so that only the lock changes, whatever another writer did meanwhile.
  state::Settings settings = state::load_settings();
  settings.lock = enabled;
  (void)state::save_settings(settings);
  return enabled;
}

std::expected<void, std::string> ensure_vault_key(LockedVaultSession& session) {
  if (auto gate = check_hardening(); !gate) return std::unexpected(std::string(gate.error()));
  // Checked before the lock, so a key that an unlock has loaded stays usable while the lock is on.
  if (session->key_loaded) return {};
  if (lock_enabled()) return std::unexpected(std::string(kLocked));
  return open_plain_vault_key(session);
}

std::expected<void, std::string> open_plain_vault_key(LockedVaultSession& session) {
  {
    KeychainRead plain = keychain_get(kVaultKeyItem);
    // A failed read must not pass for an absent key, or a new key would be created while an old
    // one may exist.
    if (plain.failed()) return std::unexpected(std::string(kKeychainUnavailable));
    const bool first_run = plain.absent();
    if (first_run) {
      KeychainRead sealed = keychain_get(kVaultKeyLockedItem);
      if (sealed.failed()) return std::unexpected(std::string(kKeychainUnavailable));
      // Only an unlock may load a sealed key.
      if (sealed.present()) return std::unexpected(std::string(kLocked));
    }
    auto page = vault_key_page(session);
    if (!page) return std::unexpected(page.error());
    auto key = vault_key_bytes(*page);
    if (first_run) {
      platform::fill_random(key);
      platform::scrub_stack_and_registers();
      // The store refuses to replace a key that appeared meanwhile, so no key is ever lost to a race.
      if (auto added = keychain_add(kVaultKeyItem, key); !added) {
        // The random bytes were never stored, so anything encrypted with them could not be read
        // again; they are wiped and key_loaded stays false.
        zero_vault_page(*page);
        platform::scrub_stack_and_registers();
        return std::unexpected(added.error());
      }
    } else {
      if (plain.value.size() != kVaultKeySize) {
        zero_vault_page(*page);
        return std::unexpected(std::string(kVaultKeyDamaged));
      }
      std::memcpy(key.data(), plain.value.data(), kVaultKeySize);
    }
    // `plain` (the only copy outside the page) is zeroed as it goes out of scope here.
  }
  // Runs after the inner scope has closed, so traces left by destroying the key's copy are covered
  // too.
  platform::scrub_stack_and_registers();
  session->key_loaded = true;
  set_vault_unlocked(true);
  return {};
}

std::expected<platform::SecretPage, std::string> vault_key_page(LockedVaultSession& session) {
  if (!session->page) {
    auto page = platform::alloc_locked_secret_page();
    if (!page) return std::unexpected(std::string(kKeychainUnavailable));
    session->page = *page;
  }
  return *session->page;
}

void zero_vault_page(platform::SecretPage page) {
  base::secure_zero(page.data() + kVaultKeyOffset, kVaultKeySize);
  base::secure_zero(page.data() + kWrapSecretOffset, kWrapSecretSize);
}

// The flags go first, so a status read without the mutex does not report unlocked once the bytes
// are being wiped. The page itself stays allocated for the next load.
void forget_vault_key(LockedVaultSession& session) {
  session->key_loaded = false;
  set_vault_unlocked(false);
  session->last_unlock.reset();
  if (session->page) zero_vault_page(*session->page);
}

void drop_stale_plain_key() {
  // Both items must be seen as present: a plain key alone is the only copy, and an unusable store
  // proves nothing.
  if (keychain_exists(kVaultKeyItem) == KeychainPresence::present &&
      keychain_exists(kVaultKeyLockedItem) == KeychainPresence::present) {
    keychain_delete(kVaultKeyItem);
  }
}

VaultStatus vault_status_word() {
  const state::Settings settings = state::load_settings();
  // This may rewrite the setting, so the settings read above serve only for the minutes.
  const bool enabled = lock_enabled();
  const bool supported = hello_is_supported_cached();
  return VaultStatus{.lock_enabled = enabled,
                     .locked = enabled && !vault_unlocked(),
                     .secure_enclave = supported,
                     .biometrics = supported,
                     .lock_after_minutes = settings.lock_after_minutes};
}

std::string write_vault_status(const VaultStatus& status) {
  base::Json out = base::Json::object();
  out["lockEnabled"] = status.lock_enabled;
  out["locked"] = status.locked;
  out["secureEnclave"] = status.secure_enclave;
  out["biometrics"] = status.biometrics;
  out["lockAfterMinutes"] = status.lock_after_minutes;
  return base::to_json_text(out);
}

}  // namespace vault
