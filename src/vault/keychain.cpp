#include "vault/keychain.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_lock.h"
#include "deployment_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/protect.h"

namespace vault {
namespace {

// The entropy of every protected item starts with this label, followed by the item's name, so that an
// item opens only as itself. Never to change: every stored item depends on it.
constexpr std::string_view kStoreLabel = "BrimlaSecretItem";
static_assert(kStoreLabel.size() == 16);

constexpr unsigned kFileMode = 0600;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_vault_item(std::string_view name) {
  return name == kVaultKeyItem || name == kVaultKeyLockedItem;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A vault key once existed (the marker says so) and both of its forms are gone: reading the plain key
// must not look like a first run, or a new key would silently replace the lost one.
bool vault_key_lost(const std::filesystem::path& folder) {
  if (!file_exists(folder / kVaultCreatedMarker)) return false;
  auto plain = keychain_item_path(folder, kVaultKeyItem);
  auto locked = keychain_item_path(folder, kVaultKeyLockedItem);
  return plain && locked && !file_exists(*plain) && !file_exists(*locked);
}

void mark_vault_created(const std::filesystem::path& folder) {
  const auto marker = folder / kVaultCreatedMarker;
  // An existing marker is left untouched. The folder is flushed because the marker is what keeps a lost
  // vault key from being replaced after a crash.
  if (file_exists(marker)) return;
  if (!base::create_new_file(marker, kFileMode)) base::sync_directory(folder);
}

// Set while this thread runs a step of keychain_while_locked: its writes are under that hold already.
thread_local bool holds_store_lock = false;

enum class Mode { replace, add };

// The largest item file read: the records kept here are a few kilobytes at most.
constexpr std::size_t kMaxItemFileBytes = 1024 * 1024;

// The lock every writer of the store takes. Its name is neither an item's ("<name>.bin") nor a twin's
// ("<name>.<...>.tmp") nor a marker's.
constexpr std::string_view kStoreLockName = "store.lock";

// The folder may hold the items: it is this user's own, no link, closed to everyone else, in a parent
// nobody else may change. A missing folder is fine (nothing is stored yet).
bool store_usable(const std::filesystem::path& folder) {
  const std::error_code ec = base::check_private_folder(folder);
  return !ec || ec == std::errc::no_such_file_or_directory;
}

// The family of an item's twins: "<name>.<pid>.<n>.tmp".
std::filesystem::path twin_family(const std::filesystem::path& folder, std::string_view name) {
  return folder / fmt::format("{}.tmp", name);
}

// Makes the store folder (and tightens the data folder above it) before a write. The data folder is this
// program's own; under a permissive umask an older version may have left it open, which would let
// another user move the store away and put one of their own in its place.
std::expected<void, std::string> prepare_store_folder(const std::filesystem::path& folder) {
  if (base::make_private_directory(folder.parent_path()) || base::create_private_directories(folder))
    return std::unexpected(std::string(kKeychainWriteFailed));
  if (base::check_private_folder(folder)) return std::unexpected(std::string(kKeychainUnavailable));
  return {};
}

std::expected<void, std::string> write_item(std::string_view name, std::span<const std::uint8_t> value,
                                            Mode mode) {
  auto folder = keychain_dir(name);
  if (!folder) return std::unexpected(std::string(kKeychainUnavailable));
  auto path = keychain_item_path(*folder, name);
  if (!path || value.size() > UINT32_MAX - KeychainRecord::kOverhead) {
    return std::unexpected(std::string(kKeychainWriteFailed));
  }
  if (auto ready = prepare_store_folder(*folder); !ready) return ready;

  std::optional<base::SecretBytes> blob;
  {
    base::SecretBytes record = KeychainRecord::encode(value);
    blob = dpapi_transform(std::span(record.data(), record.size()), name, /*protect=*/true);
  }  // the plaintext record is zeroed here, whether the protection worked or not
  if (!blob) return std::unexpected(std::string(kKeychainWriteFailed));

  // Every writer of the store holds its lock from the twin's creation to the rename. So every twin of the
  // item found while the lock is held was left by a writer that died mid-write (whatever process id it
  // carries) and is removed. Writes of one item wait for each other and all succeed, the later one last.
  // A step of keychain_while_locked already holds the lock for this thread.
  std::optional<base::FileLock> lock;
  if (!holds_store_lock) {
    auto taken = lock_keychain_store(*folder);
    if (!taken) return std::unexpected(std::string(kKeychainWriteFailed));
    lock.emplace(std::move(*taken));
  }
  keychain_remove_twins(*folder, name);

  base::AtomicWriteOptions options;
  options.mode = kFileMode;
  options.replace = mode == Mode::replace;
  auto written = base::write_file_atomic(
      *path, twin_family(*folder, name),
      std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()), options);
  blob.reset();
  if (!written) {
    if (mode == Mode::add && written.error() == std::errc::file_exists) {
      return std::unexpected(std::string(kKeychainItemExists));
    }
    return std::unexpected(std::string(kKeychainWriteFailed));
  }
  if (is_vault_item(name)) mark_vault_created(*folder);
  return {};
}

}  // namespace

bool is_keychain_item(std::string_view name) {
  return std::find(kKeychainItems.begin(), kKeychainItems.end(), name) != kKeychainItems.end();
}

bool is_valid_item_file_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

base::SecretBytes KeychainRecord::encode(std::span<const std::uint8_t> value) {
  base::SecretBytes record(value.size() + kOverhead);  // zero-filled: the trailer is already in place
  const auto length = static_cast<std::uint32_t>(value.size());
  record[0] = kFormat;
  for (std::size_t i = 0; i < 4; ++i) record[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(value.begin(), value.end(), record.data() + kHeaderSize);
  return record;
}

std::optional<base::SecretBytes> KeychainRecord::decode(std::span<const std::uint8_t> record) {
  if (record.size() < kHeaderSize || record[0] != kFormat) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= std::uint64_t{record[1 + i]} << (8 * i);
  if (record.size() != length + kOverhead) return std::nullopt;
  auto trailer = record.subspan(kHeaderSize + length);
  if (!std::all_of(trailer.begin(), trailer.end(), [](std::uint8_t b) { return b == 0; }))
    return std::nullopt;
  return base::SecretBytes(record.data() + kHeaderSize, static_cast<std::size_t>(length));
}

bool keychain_store_usable(const std::filesystem::path& folder) {
  return store_usable(folder);
}

std::optional<std::filesystem::path> keychain_dir(std::string_view name) {
  if (!is_keychain_item(name)) return std::nullopt;
  auto local = platform::local_app_data();
  if (!local) return std::nullopt;
  return *local / deployment::kIdentifier / "store";
}

std::optional<std::filesystem::path> keychain_item_path(const std::filesystem::path& folder,
                                                        std::string_view name) {
  if (!is_valid_item_file_name(name)) return std::nullopt;
  return folder / fmt::format("{}.bin", name);
}

void keychain_remove_item_file(const std::filesystem::path& folder, std::string_view name) {
  auto path = keychain_item_path(folder, name);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::optional<base::FileLock> lock_keychain_store(const std::filesystem::path& folder) {
  auto lock = base::FileLock::acquire(folder / kStoreLockName);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

void keychain_remove_twins(const std::filesystem::path& folder, std::string_view name) {
  if (is_valid_item_file_name(name)) base::remove_twins(twin_family(folder, name));
}

std::optional<base::SecretBytes> dpapi_transform(std::span<const std::uint8_t> bytes, std::string_view name,
                                                 bool protect) {
  std::string entropy;
  entropy.reserve(kStoreLabel.size() + name.size());
  entropy.append(kStoreLabel).append(name);
  auto out = protect ? platform::protect_for_user(bytes, as_bytes(entropy))
                     : platform::unprotect_for_user(bytes, as_bytes(entropy));
  if (!out || out->empty()) return std::nullopt;
  return out;
}

KeychainRead keychain_get(std::string_view name) {
  KeychainRead read;
  auto folder = keychain_dir(name);
  if (!folder) {
    read.status = KeychainStatus::unusable;
    return read;
  }
  if (!store_usable(*folder)) {
    read.status = KeychainStatus::unusable;
    return read;
  }
  auto path = keychain_item_path(*folder, name);
  if (!path) return read;
  auto blob = base::read_secret_file(*path, kMaxItemFileBytes);
  if (!blob) {
    if (blob.error() == std::errc::no_such_file_or_directory) {
      const bool lost = name == kVaultKeyItem && vault_key_lost(*folder);
      read.status = lost ? KeychainStatus::unreadable : KeychainStatus::absent;
    }
    return read;
  }
  auto record = dpapi_transform(std::span(blob->data(), blob->size()), name, /*protect=*/false);
  if (!record) return read;
  auto value = KeychainRecord::decode(std::span(record->data(), record->size()));
  if (!value) return read;
  read.status = KeychainStatus::present;
  read.value = std::move(*value);
  return read;
}

std::expected<void, std::string> keychain_set(std::string_view name, std::span<const std::uint8_t> value) {
  return write_item(name, value, Mode::replace);
}

std::expected<void, std::string> keychain_set(std::string_view name, std::string_view value) {
  return keychain_set(name, as_bytes(value));
}

std::expected<void, std::string> keychain_add(std::string_view name, std::span<const std::uint8_t> value) {
  auto current = keychain_get(name);
  if (current.present()) return std::unexpected(std::string(kKeychainItemExists));
  if (current.failed()) return std::unexpected(std::string(kKeychainUnavailable));
  // The check above answers the common case; the write itself never replaces an item that another
  // writer stored after it.
  return write_item(name, value, Mode::add);
}

void keychain_delete(std::string_view name) {
  auto folder = keychain_dir(name);
  if (folder && store_usable(*folder)) keychain_remove_item_file(*folder, name);
}

std::expected<void, std::string> keychain_while_locked(std::string_view name,
                                                       const std::function<void()>& step) {
  if (holds_store_lock) {
    step();
    return {};
  }
  auto folder = keychain_dir(name);
  if (!folder) return std::unexpected(std::string(kKeychainUnavailable));
  if (auto ready = prepare_store_folder(*folder); !ready) return ready;
  auto lock = lock_keychain_store(*folder);
  if (!lock) return std::unexpected(std::string(kKeychainWriteFailed));
  struct Hold {
    Hold() { holds_store_lock = true; }
    ~Hold() { holds_store_lock = false; }
  } hold;
  step();
  return {};
}

KeychainPresence keychain_exists(std::string_view name) {
  auto folder = keychain_dir(name);
  if (!folder || !store_usable(*folder)) return KeychainPresence::unusable;
  auto path = keychain_item_path(*folder, name);
  if (!path) return KeychainPresence::absent;
  std::error_code ec;
  auto status = std::filesystem::status(*path, ec);
  return !ec && std::filesystem::exists(status) ? KeychainPresence::present : KeychainPresence::absent;
}

}  // namespace vault
