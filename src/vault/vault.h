// The vault key: one random 32-byte key per user, held in one locked page while it may be used, and the
// rule that reconciles the lock setting with the key items on disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_memory.h"

namespace vault {

inline constexpr std::string_view kLocked = "locked";
inline constexpr std::string_view kVaultKeyDamaged = "vault key damaged";
inline constexpr std::string_view kDenied = "denied";

// Where things live in the vault page.
inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::size_t kVaultKeyOffset = 0;
inline constexpr std::size_t kWrapSecretOffset = 64;
inline constexpr std::size_t kWrapSecretSize = 32;

// The process-wide vault state. Reached only through lock_vault_session.
struct VaultSession {
  // The key is present in the page and may be used.
  bool key_loaded = false;
  // Allocated on first need and kept for the life of the process.
  std::optional<platform::SecretPage> page;
  // The last unlock with the lock on (or the moment the lock was turned on).
  std::optional<std::chrono::steady_clock::time_point> last_unlock;
};

// The session, held: its mutex stays taken until this is dropped. Holders may keep it for a whole vault
// job, a user prompt included; everyone else waits.
class LockedVaultSession {
 public:
  LockedVaultSession(std::unique_lock<std::mutex> lock, VaultSession& session)
      : lock_(std::move(lock)), session_(session) {}
  VaultSession* operator->() { return &session_; }
  VaultSession& operator*() { return session_; }

 private:
  std::unique_lock<std::mutex> lock_;
  VaultSession& session_;
};

LockedVaultSession lock_vault_session();

// The key was made available in this process and has not been locked since. Read without the session
// mutex (the status does), so it can be read while a job holds the session.
bool vault_unlocked();
void set_vault_unlocked(bool unlocked);

// Whether the vault lock is on. A plain key alone means off, a sealed key alone means on; with both or
// neither the setting decides. When the answer differs from the setting, the setting is rewritten (a
// failed save is ignored). A store that cannot be used leaves the setting's word.
bool lock_enabled();

// Every use of the key goes through this, with the session held: the hardening gate, then the key,
// loaded or created when the lock is off; "locked" while the lock is on and nothing unlocked it.
std::expected<void, std::string> ensure_vault_key(LockedVaultSession& session);

// Loads the plain key into the page, or creates it on the very first run.
std::expected<void, std::string> open_plain_vault_key(LockedVaultSession& session);

// The session's page, allocated when it has none; "keychain_unavailable" when no locked page can be had.
std::expected<platform::SecretPage, std::string> vault_key_page(LockedVaultSession& session);

// The key bytes inside the page.
inline std::span<std::uint8_t, kVaultKeySize> vault_key_bytes(platform::SecretPage page) {
  return page.subspan<kVaultKeyOffset, kVaultKeySize>();
}

// Overwrites the key and the wrap secret in the page with zeros.
void zero_vault_page(platform::SecretPage page);

// Returns the session to locked: key not loaded, unlocked flag cleared, no last unlock, page bytes zeroed.
void forget_vault_key(LockedVaultSession& session);

// Deletes "vault-key" when it lies beside "vault-key-locked", as an interrupted change of the lock can
// leave it.
void drop_stale_plain_key();

// The vault's state as the page sees it.
struct VaultStatus {
  bool lock_enabled = false;
  bool locked = false;
  bool secure_enclave = false;
  bool biometrics = false;
  std::uint32_t lock_after_minutes = 0;
  friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
};

// Takes no session lock.
VaultStatus vault_status_word();
// Compact JSON: lockEnabled, locked, secureEnclave, biometrics, lockAfterMinutes.
std::string write_vault_status(const VaultStatus& status);

}  // namespace vault
