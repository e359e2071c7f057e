// The vault lock: the vault key kept on disk only sealed under a wrap secret that the user's presence
// credential gives (sealed_key.h, hello_sign.h); the jobs that turn the lock on and off and that unlock
// the vault; and the observer that tells the page while a presence prompt is open.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vault/hello_sign.h"
#include "vault/sealed_key.h"
#include "vault/vault.h"

namespace vault {

inline constexpr std::string_view kHelloUnavailable = "hello_unavailable";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kHelloCredentialGone = "hello_credential_gone";
inline constexpr std::string_view kCannotOpenKeptChats = "cannot_open_kept_chats";
inline constexpr std::string_view kLockFailed = "lock failed";

// The operations that need a prompt, as the observer hears them.
inline constexpr std::string_view kPromptForLock = "lock";
inline constexpr std::string_view kPromptForUnlockOff = "unlock_off";
inline constexpr std::string_view kPromptForOpen = "open";

enum class HelloPromptKind : std::uint8_t { pending, done };

// Called with `pending` true before a prompt is shown and false once it has ended, on the job's thread.
using HelloPromptObserver = std::function<void(bool pending, std::string_view reason)>;

// The process-wide observer slot, held: its mutex stays taken until this is dropped.
class LockedHelloPromptObserver {
 public:
  LockedHelloPromptObserver(std::unique_lock<std::mutex> lock, std::optional<HelloPromptObserver>& slot)
      : lock_(std::move(lock)), slot_(slot) {}
  void set(HelloPromptObserver observer) { slot_ = std::move(observer); }
  void clear() { slot_.reset(); }
  bool has_observer() const { return slot_.has_value(); }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<HelloPromptObserver>& slot_;
};
LockedHelloPromptObserver lock_hello_prompt_observer();

// Calls the observer, when one is registered, with the observer mutex held.
void notify_hello_prompt(HelloPromptKind kind, std::string_view reason);

// The error text of a helper result other than success.
std::string hello_error_text(SignResult result);

// Deletes the credential; every failure, a missing credential included, is ignored.
void hello_delete_credential(std::string_view name);

// Opens the sealed key through one prompt: done with the key in bytes 0-31 of the session's page, or an
// error text. A record that does not open after the helper answered leaves the session locked.
std::expected<void, std::string> hello_unwrap(LockedVaultSession& session, const SealedKey& record,
                                              std::string_view reason);

// Turns the lock on or off; the vault status afterwards, or an error text. With `on` already the state,
// answers the status at once.
std::expected<VaultStatus, std::string> set_lock_job(bool on);

// Loads the vault key, through a prompt while the lock is on.
std::expected<void, std::string> unlock_job();

}  // namespace vault
