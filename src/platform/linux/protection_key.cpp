#include "platform/linux/protection_key.h"

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/unique_fd.h"
#include "deployment_settings.h"
#include "platform/linux/secret_service.h"
#include "platform/paths.h"
#include "platform/protect.h"
#include "platform/secret_memory.h"

namespace platform {
namespace {

// The folder holds two files: "keeper", the recorded choice ("secret-service" or "file"), and, with the
// file keeper, "key", the 32 raw key bytes.
constexpr const char* kKeeperRecord = "keeper";
constexpr const char* kKeyFile = "key";
constexpr std::string_view kSecretServiceKeeper = "secret-service";
constexpr std::string_view kFileKeeper = "file";
constexpr std::size_t kKeeperMaxSize = 64;

enum class Keeper { none, secret_service, file, unknown };

// Only what this user owns and nobody else may read or change holds or points to the key.
bool private_to_user(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens the key folder itself, never through a link, and only when it is private to this user.
base::UniqueFd open_key_folder(const std::filesystem::path& folder, bool create) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok() && errno == ENOENT && create) {
    if (base::create_private_directories(folder)) return {};
    fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.ok()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) return {};
  return fd;
}

// Reads a small private file of the key folder; the error is errno (ENOENT for a missing file, EPERM for
// one that is not private or not a plain file).
std::expected<base::SecretBytes, int> read_private_file(int folder, const char* name, std::size_t max_size) {
  base::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode) || !private_to_user(st)) return std::unexpected(EPERM);
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_size) return std::unexpected(EFBIG);
  base::SecretBytes out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Writes a private file of the key folder in one step (a twin, flushed, then renamed over the name), and
// flushes the folder so that the file survives a power loss. Runs under the folder's creation lock, so
// the twin is nobody else's.
bool write_private_file(int folder, const char* name, std::span<const std::uint8_t> data) {
  const std::string twin = std::string(name) + ".new";
  ::unlinkat(folder, twin.c_str(), 0);
  {
    base::UniqueFd fd(
        ::openat(folder, twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlinkat(folder, twin.c_str(), 0);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
      ::unlinkat(folder, twin.c_str(), 0);
      return false;
    }
  }
  if (::renameat(folder, twin.c_str(), folder, name) != 0) {
    ::unlinkat(folder, twin.c_str(), 0);
    return false;
  }
  return ::fsync(folder) == 0;
}

bool write_private_text(int folder, const char* name, std::string_view text) {
  return write_private_file(folder, name,
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Keeper read_keeper(int folder) {
  auto content = read_private_file(folder, kKeeperRecord, kKeeperMaxSize);
  if (!content) return content.error() == ENOENT ? Keeper::none : Keeper::unknown;
  std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  if (text.ends_with('\n')) text.remove_suffix(1);  // a hand-edited record keeps working
  if (text == kSecretServiceKeeper) return Keeper::secret_service;
  if (text == kFileKeeper) return Keeper::file;
  return Keeper::unknown;
}

std::optional<base::SecretBytes> key_from_file(int folder) {
  auto key = read_private_file(folder, kKeyFile, kProtectionKeySize);
  if (!key || key->size() != kProtectionKeySize) return std::nullopt;
  return std::move(*key);
}

std::optional<base::SecretBytes> key_from_keyring() {
  if (!keyring::service_answers(/*start=*/true)) return std::nullopt;
  auto lookup = keyring::lookup_key(kProtectionKeySize);
  if (lookup.result != keyring::Lookup::found) return std::nullopt;
  return std::move(lookup.key);
}

std::optional<base::SecretBytes> key_from(Keeper keeper, int folder) {
  switch (keeper) {
    case Keeper::secret_service:
      return key_from_keyring();
    case Keeper::file:
      return key_from_file(folder);
    case Keeper::none:
    case Keeper::unknown:
      break;
  }
  return std::nullopt;
}

base::SecretBytes random_key() {
  base::SecretBytes key(kProtectionKeySize);
  fill_random(std::span(key.data(), key.size()));
  return key;
}

// Keeps a new key in the keyring when a running service takes it (a key that an earlier install left
// there is used again), then records the choice. Nothing when the service cannot keep it.
std::optional<base::SecretBytes> create_in_keyring(int folder) {
  // Only a service that runs already: starting one here could leave a session without a desktop with a
  // keyring it can never unlock.
  if (!keyring::service_answers(/*start=*/false)) return std::nullopt;
  auto lookup = keyring::lookup_key(kProtectionKeySize);
  if (lookup.result == keyring::Lookup::failed) return std::nullopt;
  if (lookup.result == keyring::Lookup::not_found) {
    auto key = random_key();
    if (!keyring::store_key(std::span(key.data(), key.size()))) return std::nullopt;
    // Read it back: a service that accepted the item but does not give it back must not be recorded.
    lookup = keyring::lookup_key(kProtectionKeySize);
    if (lookup.result != keyring::Lookup::found ||
        CRYPTO_memcmp(lookup.key.data(), key.data(), kProtectionKeySize) != 0) {
      return std::nullopt;
    }
  }
  if (!write_private_text(folder, kKeeperRecord, kSecretServiceKeeper)) return std::nullopt;
  return std::move(lookup.key);
}

std::optional<base::SecretBytes> create_in_file(int folder) {
  auto key = random_key();
  // The key goes first: a crash before the record leaves a key that nothing was sealed with yet, which
  // the next attempt replaces.
  if (!write_private_file(folder, kKeyFile, std::span(key.data(), key.size()))) return std::nullopt;
  if (!write_private_text(folder, kKeeperRecord, kFileKeeper)) return std::nullopt;
  return key;
}

}  // namespace

std::optional<std::filesystem::path> protection_key_folder() {
  auto local = local_app_data();
  if (!local) return std::nullopt;
  return *local / deployment::kIdentifier / "protection";
}

std::optional<base::SecretBytes> load_protection_key(bool create) {
  auto folder_path = protection_key_folder();
  if (!folder_path) return std::nullopt;
  base::UniqueFd folder = open_key_folder(*folder_path, create);
  if (!folder.ok()) return std::nullopt;
  Keeper keeper = read_keeper(folder.get());
  if (keeper != Keeper::none) return key_from(keeper, folder.get());
  if (!create) return std::nullopt;

  // Two first seals at once (threads or processes) must agree on one key: the second waits here and then
  // finds the first one's record.
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  keeper = read_keeper(folder.get());
  if (keeper != Keeper::none) return key_from(keeper, folder.get());
  if (auto key = create_in_keyring(folder.get())) return key;
  return create_in_file(folder.get());
}

}  // namespace platform
