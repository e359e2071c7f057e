#include "platform/key_credential.h"

#include <array>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/file.h"
#include "base/file_lock.h"
#include "deployment_settings.h"
#include "platform/paths.h"
#include "platform/protect.h"
#include "platform/secret_memory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The entropy of every protected key starts with this label, followed by the credential's name, so that
// a key file opens only as the credential it was made for. Never to change: stored keys depend on it.
constexpr std::string_view kKeyLabel = "BrimlaKeyCredential";
// An Ed25519 private key in raw form is a 32-byte seed; sign() refuses an unsealed value of
// another length.
constexpr std::size_t kSeedSize = 32;
constexpr unsigned kFileMode = 0600;

// A view, not a copy: the text must outlive the span, which is why callers keep the entropy in a
// named local.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// For the name "mail" this gives "BrimlaKeyCredentialmail". The label is constant, so different
// names cannot give the same entropy even without a separator.
std::string entropy_for(std::string_view name) {
  return std::string(kKeyLabel) + std::string(name);
}

// "<SHA-256 of the name, hex>.key": a name of any text, slashes and dots included, stays one plain file
// name of fixed length in the folder.
std::string file_name_for(std::string_view name) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data());
  std::string out;
  // 32 digest bytes give 64 hex digits, and ".key" adds 4, so 68 characters in all.
  out.reserve(digest.size() * 2 + 4);
  for (std::uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out + ".key";
}

// The largest key file read; a sealed seed takes well under one kilobyte.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
// The lock every creator of a credential takes; no key file or twin has this name.
constexpr std::string_view kFolderLockName = "credentials.lock";

// An empty name or an unknown folder gives no path; creating and opening then fail, and deleting
// does nothing.
std::optional<fs::path> key_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto folder = key_credential_folder();
  if (!folder) return std::nullopt;
  return *folder / file_name_for(name);
}

// The folder may hold keys: missing, or this user's own (no link), closed to everyone else, in a parent
// nobody else may change.
bool folder_usable(const fs::path& folder) {
  const std::error_code ec = base::check_private_folder(folder);
  return !ec || ec == std::errc::no_such_file_or_directory;
}

// The family of a key file's twins: "<file>.<pid>.<n>.tmp".
fs::path twin_family(const fs::path& path) {
  fs::path family = path;
  family += ".tmp";
  return family;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::expected<base::SecretBytes, CredentialStatus> sign_with_seed(std::span<const std::uint8_t> seed,
                                                                  std::span<const std::uint8_t> message) {
  // OpenSSL keeps its copy of the key in memory that it clears when the key is freed.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest type is null and the whole message goes through a
  // single EVP_DigestSign call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::unexpected(CredentialStatus::failed);
  }
  base::SecretBytes signature(kCredentialSignatureSize);
  // Goes in as the room in the buffer and comes back as the number of bytes written, so it is
  // checked again after signing.
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != kCredentialSignatureSize) {
    return std::unexpected(CredentialStatus::failed);
  }
  return signature;
}

}  // namespace

std::expected<base::SecretBytes, CredentialStatus> KeyCredential::sign(
    std::span<const std::uint8_t> message) const {
  // Starts out as failed, so an unsealing error or a seed of the wrong size needs no early return
  // and still reaches the scrub below.
  std::expected<base::SecretBytes, CredentialStatus> signature = std::unexpected(CredentialStatus::failed);
  {
    const std::string entropy = entropy_for(name_);
    auto seed = unprotect_for_user(std::span(sealed_.data(), sealed_.size()), as_bytes(entropy));
    if (seed && seed->size() == kSeedSize)
      signature = sign_with_seed(std::span(seed->data(), seed->size()), message);
  }  // the opened key is zeroed here
  scrub_stack_and_registers();
  return signature;
}

bool key_credentials_supported() {
  return key_credential_folder().has_value();
}

std::expected<KeyCredential, CredentialStatus> create_key_credential(std::string_view name) {
  auto path = key_path(name);
  if (!path) return std::unexpected(CredentialStatus::failed);
  const fs::path folder = path->parent_path();
  if (base::make_private_directory(folder.parent_path()) || base::create_private_directories(folder) ||
      base::check_private_folder(folder)) {
    return std::unexpected(CredentialStatus::failed);
  }

  std::optional<base::SecretBytes> sealed;
  {
    base::SecretBytes seed(kSeedSize);
    fill_random(std::span(seed.data(), seed.size()));
    const std::string entropy = entropy_for(name);
    sealed = protect_for_user(std::span(seed.data(), seed.size()), as_bytes(entropy));
  }
  scrub_stack_and_registers();
  if (!sealed) return std::unexpected(CredentialStatus::failed);

  // Every creator holds the folder's lock from its twin's creation to the rename, so every twin of the
  // key file found under it was left by a creator that died and is removed. The target is only ever
  // created: of two creators of one name, the second finds it taken.
  auto lock = base::FileLock::acquire(folder / kFolderLockName);
  if (!lock) return std::unexpected(CredentialStatus::failed);
  base::remove_twins(twin_family(*path));
  base::AtomicWriteOptions options;
  options.mode = kFileMode;
  options.replace = false;
  auto written = base::write_file_atomic(
      *path, twin_family(*path),
      std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()), options);
  if (!written) {
    return std::unexpected(written.error() == std::errc::file_exists ? CredentialStatus::already_exists
                                                                     : CredentialStatus::failed);
  }
  return KeyCredential(std::string(name), std::move(*sealed));
}

std::expected<KeyCredential, CredentialStatus> open_key_credential(std::string_view name) {
  auto path = key_path(name);
  if (!path || !folder_usable(path->parent_path())) return std::unexpected(CredentialStatus::failed);
  auto sealed = base::read_secret_file(*path, kMaxKeyFileBytes);
  if (!sealed) {
    return std::unexpected(sealed.error() == std::errc::no_such_file_or_directory
                               ? CredentialStatus::not_found
                               : CredentialStatus::failed);
  }
  return KeyCredential(std::string(name), std::move(*sealed));
}

void delete_key_credential(std::string_view name) {
  auto path = key_path(name);
  if (!path || !folder_usable(path->parent_path())) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

std::optional<fs::path> key_credential_folder() {
  auto local = local_app_data();
  if (!local) return std::nullopt;
  return *local / deployment::kIdentifier / "credentials";
}

}  // namespace platform
