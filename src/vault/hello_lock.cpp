/*
 * Moves the vault key between two stored forms, a plain keychain item and one sealed under a
 * secret that a presence prompt yields, and loads the key when the vault is opened. The jobs take
 * the session lock before they touch the keychain and hold it across the prompts, so two of them
 * cannot interleave. The key and the wrap secret meet in the session's page: a signing run leaves
 * the secret there, sealing or unwrapping uses it, and hello_unwrap clears it. A change of form
 * stores the new item before it deletes the old one.
 */
#include "vault/hello_lock.h"

#include <array>

#include "base/secure.h"
#include "platform/key_credential.h"
#include "state/settings.h"
#include "vault/hardening.h"
#include "vault/hello_support.h"
#include "vault/keychain.h"

namespace vault {
namespace {

// An empty observer means that nobody listens. The mutex guards both the slot and the running
// callback.
struct ObserverSlot {
  std::mutex mutex;
  std::optional<HelloPromptObserver> observer;
};
// Never destroyed: a job may still report a prompt while static objects are torn down.
ObserverSlot& HELLO_PROMPT_OBSERVER = *new ObserverSlot;

// Clears only the place where the helper's answer lands; the vault key at the start of the page
// stays.
void zero_wrap_secret(platform::SecretPage page) {
  base::secure_zero(page.data() + kWrapSecretOffset, kWrapSecretSize);
}

std::expected<void, std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

// One prompt, announced to the observer before it opens and after it has ended.
SignResult prompt_and_sign(platform::SecretPage page, SignMode mode, std::string_view name,
                           std::span<const std::uint8_t, kChallengeSize> challenge, std::string_view reason) {
  // The result is not looked at until both notices are out, so a cancelled or failed prompt also
  // ends with done.
  notify_hello_prompt(HelloPromptKind::pending, reason);
  const SignResult result = run_hello_sign(page, mode, name, challenge);
  notify_hello_prompt(HelloPromptKind::done, reason);
  return result;
}

// The settings as they are now with the lock changed: other fields changed while a prompt was open stay.
std::expected<void, std::string> save_lock_setting(bool lock) {
  state::Settings settings = state::load_settings();
  settings.lock = lock;
  return state::save_settings(settings);
}

// "vault-key-locked", read and parsed.
std::expected<SealedKey, std::string> read_sealed_key() {
  KeychainRead stored = keychain_get(kVaultKeyLockedItem);
  // A missing item and a damaged one give the same answer; only a store that cannot be read is
  // reported as unavailable.
  if (stored.absent()) return std::unexpected(std::string(kCannotOpenKeptChats));
  if (stored.failed()) return std::unexpected(std::string(kKeychainUnavailable));
  auto record = parse_sealed_key(std::span(stored.value.data(), stored.value.size()));
  if (!record) return std::unexpected(std::string(kCannotOpenKeptChats));
  return std::move(*record);
}

// Expects the vault key to be in the session's page already, which set_lock_job sees to.
std::expected<void, std::string> turn_lock_on(LockedVaultSession& session) {
  if (!hello_is_supported()) return error(kHelloUnavailable);
  const std::string name = make_credential_name();
  std::array<std::uint8_t, kChallengeSize> challenge{};
  platform::fill_random(challenge);
  hello_delete_credential(name);
  auto page = vault_key_page(session);
  if (!page) return std::unexpected(page.error());

  // Success leaves the wrap secret in the page, where seal_vault_key needs it next.
  const SignResult created = prompt_and_sign(*page, SignMode::create, name, challenge, kPromptForLock);
  if (created != SignResult::success) {
    // The result does not tell whether the credential was made before the run failed, so it is
    // deleted either way.
    hello_delete_credential(name);
    return std::unexpected(hello_error_text(created));
  }
  auto record = seal_vault_key(*page, name, challenge);
  if (!record) return error(kLockFailed);
  auto bytes = encode_sealed_key(*record);
  if (!bytes) return error(kLockFailed);
  if (auto stored = keychain_set(kVaultKeyLockedItem, *bytes); !stored) return stored;

  // A second prompt proves that the credential gives the same secret again before the plain key goes.
  if (auto verified = hello_unwrap(session, *record, kPromptForLock); !verified) {
    // The plain item is still untouched, so removing the sealed copy and its credential undoes the
    // change. The key in memory goes too, because a failed unwrap may have wiped the page.
    keychain_delete(kVaultKeyLockedItem);
    hello_delete_credential(name);
    forget_vault_key(session);
    if (verified.error() == kHelloUnavailable || verified.error() == kCancelled) return verified;
    return error(kLockFailed);
  }
  // From here on the sealed item is the only stored copy of the key.
  keychain_delete(kVaultKeyItem);
  if (auto saved = save_lock_setting(true); !saved) return saved;
  session->last_unlock = std::chrono::steady_clock::now();
  return {};
}

std::expected<void, std::string> turn_lock_off(LockedVaultSession& session) {
  auto record = read_sealed_key();
  if (!record) return std::unexpected(record.error());
  auto page = vault_key_page(session);
  if (!page) return std::unexpected(page.error());
  if (auto opened = hello_unwrap(session, *record, kPromptForUnlockOff); !opened) return opened;
  // The sealed item and the credential that opens it go only once the plain key is stored; a
  // failed write leaves the lock working as before.
  if (auto stored = keychain_set(kVaultKeyItem, vault_key_bytes(*page)); !stored) return stored;
  keychain_delete(kVaultKeyLockedItem);
  hello_delete_credential(record->name);
  return save_lock_setting(false);
}

}  // namespace

LockedHelloPromptObserver lock_hello_prompt_observer() {
  return LockedHelloPromptObserver(std::unique_lock(HELLO_PROMPT_OBSERVER.mutex),
                                   HELLO_PROMPT_OBSERVER.observer);
}

// The callback runs under the mutex, so clearing the observer waits for a call in progress. An
// observer must not take the slot again from inside its callback, since the mutex is not
// recursive.
void notify_hello_prompt(HelloPromptKind kind, std::string_view reason) {
  std::lock_guard lock(HELLO_PROMPT_OBSERVER.mutex);
  if (HELLO_PROMPT_OBSERVER.observer)
    (*HELLO_PROMPT_OBSERVER.observer)(kind == HelloPromptKind::pending, reason);
}

// Cancelled also covers a helper killed at its time limit, because sign_result_of maps both to it.
// Success has no text of its own, and the callers ask only after another result.
std::string hello_error_text(SignResult result) {
  switch (result) {
    case SignResult::cancelled:
      return std::string(kCancelled);
    case SignResult::credential_gone:
      return std::string(kHelloCredentialGone);
    case SignResult::success:
    case SignResult::failure:
      break;
  }
  return std::string(kCannotOpenKeptChats);
}

void hello_delete_credential(std::string_view name) {
  platform::delete_key_credential(name);
}

std::expected<void, std::string> hello_unwrap(LockedVaultSession& session, const SealedKey& record,
                                              std::string_view reason) {
  auto page = vault_key_page(session);
  if (!page) return std::unexpected(page.error());
  if (!hello_is_supported()) {
    // turn_lock_on arrives here with the secret of its first prompt still in the page; on this
    // path no signing run follows to clear it.
    zero_wrap_secret(*page);
    return error(kHelloUnavailable);
  }
  const SignResult result = prompt_and_sign(*page, SignMode::open, record.name, record.challenge, reason);
  // No wiping is needed here: run_hello_sign has zeroed its answer, and a key that was already
  // loaded stays loaded.
  if (result != SignResult::success) return std::unexpected(hello_error_text(result));
  const bool opened = unwrap_vault_key(*page, record);
  zero_wrap_secret(*page);
  if (!opened) {
    // The page can no longer be relied on to hold a key, so its content, the session's flag and
    // the published state change together.
    zero_vault_page(*page);
    session->key_loaded = false;
    set_vault_unlocked(false);
  }
  platform::scrub_stack_and_registers();
  if (!opened) return error(kCannotOpenKeptChats);
  return {};
}

std::expected<VaultStatus, std::string> set_lock_job(bool on) {
  if (on == lock_enabled()) return vault_status_word();
  {
    auto session = lock_vault_session();
    // A second call that waited here behind the first finds its work done: it would otherwise ask for
    // prompts again, or answer an error, for a state that is already the one asked for.
    if (on == lock_enabled()) return vault_status_word();
    if (auto ready = ensure_vault_key(session); !ready) return std::unexpected(ready.error());
    auto changed = on ? turn_lock_on(session) : turn_lock_off(session);
    if (!changed) return std::unexpected(changed.error());
  }
  return vault_status_word();
}

// The gate comes first, so a failed condition is reported even when the key is already loaded.
std::expected<void, std::string> unlock_job() {
  if (auto gate = check_hardening(); !gate) return error(gate.error());
  auto session = lock_vault_session();
  if (session->key_loaded) return {};
  if (!lock_enabled()) return open_plain_vault_key(session);
  auto record = read_sealed_key();
  if (!record) return std::unexpected(record.error());
  if (auto page = vault_key_page(session); !page) return std::unexpected(page.error());
  if (auto opened = hello_unwrap(session, *record, kPromptForOpen); !opened) return opened;
  // Marked as loaded only after the unwrap succeeded; a cancelled prompt leaves the session as it
  // was.
  session->key_loaded = true;
  set_vault_unlocked(true);
  session->last_unlock = std::chrono::steady_clock::now();
  drop_stale_plain_key();
  return {};
}

}  // namespace vault
