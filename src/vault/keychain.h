// The store of small per-user secrets: one protected file per item in a fixed folder. Every other part
// reaches secret items only through these operations.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_lock.h"
#include "base/secure.h"

namespace vault {

// The only item names the store knows (exact bytes); every other name finds the store unusable.
inline constexpr std::string_view kVaultKeyItem = "vault-key";
inline constexpr std::string_view kVaultKeyLockedItem = "vault-key-locked";
inline constexpr std::string_view kInstallSessionItem = "install-session";
inline constexpr std::string_view kMicrosoftAuthItem = "microsoft-auth";
inline constexpr std::string_view kGoogleDriveAuthItem = "google-drive-auth";
inline constexpr std::array<std::string_view, 5> kKeychainItems = {
    kVaultKeyItem, kVaultKeyLockedItem, kInstallSessionItem, kMicrosoftAuthItem, kGoogleDriveAuthItem};

// The empty file that records that a vault key has existed in this store.
inline constexpr std::string_view kVaultCreatedMarker = "vault-created";

inline constexpr std::string_view kKeychainUnavailable = "keychain_unavailable";
inline constexpr std::string_view kKeychainWriteFailed = "keychain write failed";
inline constexpr std::string_view kKeychainItemExists = "keychain item exists";

bool is_keychain_item(std::string_view name);
// The rule for names that become file names: non-empty, ASCII letters, digits and "-" only.
bool is_valid_item_file_name(std::string_view name);

// The plaintext inside every protected item: format byte 0x01, the value's length L as a little-endian
// u32, the L value bytes, then 64 reserved zero bytes; L + 69 bytes in all.
struct KeychainRecord {
  static constexpr std::uint8_t kFormat = 0x01;
  static constexpr std::size_t kHeaderSize = 5;
  static constexpr std::size_t kTrailerSize = 64;
  static constexpr std::size_t kOverhead = kHeaderSize + kTrailerSize;

  static base::SecretBytes encode(std::span<const std::uint8_t> value);
  // The value of a well-formed record; nothing for a damaged one (short, another format byte, a length
  // that does not match, a trailer byte that is not zero).
  static std::optional<base::SecretBytes> decode(std::span<const std::uint8_t> record);
};

enum class KeychainStatus : std::uint8_t {
  present,
  absent,
  unusable,    // the name is not on the list, or the local data folder is unknown
  unreadable,  // everything else that went wrong, a damaged item included
};

struct KeychainRead {
  KeychainStatus status = KeychainStatus::unreadable;
  base::SecretBytes value;  // the value when present; empty otherwise

  bool present() const { return status == KeychainStatus::present; }
  bool absent() const { return status == KeychainStatus::absent; }
  // Unusable or unreadable, which callers that do not say otherwise treat alike.
  bool failed() const { return status == KeychainStatus::unusable || status == KeychainStatus::unreadable; }
};

KeychainRead keychain_get(std::string_view name);

// Done, or kKeychainUnavailable (the store is unusable for the name) or kKeychainWriteFailed.
std::expected<void, std::string> keychain_set(std::string_view name, std::span<const std::uint8_t> value);
std::expected<void, std::string> keychain_set(std::string_view name, std::string_view value);

// Like keychain_set, for an absent item only: a present item, also one that another writer stores while
// this write runs, answers kKeychainItemExists; a read that fails answers kKeychainUnavailable.
std::expected<void, std::string> keychain_add(std::string_view name, std::span<const std::uint8_t> value);

// Deletes the item; every failure (a name off the list, a missing file) is ignored.
void keychain_delete(std::string_view name);

// Runs `step` on this thread while it holds the store's write lock, which every write of an item holds
// from its twin's creation to the rename: what `step` checks and then writes or deletes is one step for
// every other writer, in this process and in others. Writes and deletions that `step` makes run under
// the same hold. Fails, without running `step`, with kKeychainUnavailable when the store is unusable for
// the name and with kKeychainWriteFailed when the lock cannot be taken.
std::expected<void, std::string> keychain_while_locked(std::string_view name,
                                                       const std::function<void()>& step);

enum class KeychainPresence : std::uint8_t { absent = 0, present = 1, unusable = 2 };
// Present means that the item file's metadata can be read; its content is not read.
KeychainPresence keychain_exists(std::string_view name);

// Whether the store folder may be used: missing, or this user's own folder (no link) that nobody else may
// enter, in a parent nobody else may change. Every operation treats a folder that fails this as an
// unusable store.
bool keychain_store_usable(const std::filesystem::path& folder);

// The store folder when the name is on the list and the local data folder is known.
std::optional<std::filesystem::path> keychain_dir(std::string_view name);
// The item file "<name>.bin" in `folder`, for a name that is a valid file name.
std::optional<std::filesystem::path> keychain_item_path(const std::filesystem::path& folder,
                                                        std::string_view name);
// Deletes the item file of `name` in `folder`, ignoring failure.
void keychain_remove_item_file(const std::filesystem::path& folder, std::string_view name);
// The lock that every writer of the store folder holds from a twin's creation to its rename; nothing when
// it cannot be taken.
std::optional<base::FileLock> lock_keychain_store(const std::filesystem::path& folder);
// Deletes every temporary twin of `name` in `folder` ("<name>.<anything>.tmp"): only with the store's lock
// held, under which every twin is a leftover of a writer that died.
void keychain_remove_twins(const std::filesystem::path& folder, std::string_view name);

// Protects (or opens) bytes for the current user, bound to the item name. Nothing when that fails or
// gives no output.
std::optional<base::SecretBytes> dpapi_transform(std::span<const std::uint8_t> bytes, std::string_view name,
                                                 bool protect);

}  // namespace vault
