// The user's key credentials: named signing keys that open only for this user and sign only when asked
// to. Each credential is one Ed25519 key, whose signatures are deterministic (the same message always
// gives the same signature), so that a secret derived from a signature can be made again later.
//
// This is a software store: the keys are protected like the secret items, not bound to any hardware.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secure.h"

namespace platform {

enum class CredentialStatus : std::uint8_t {
  not_found,       // no credential of that name
  already_exists,  // creating a name that is taken
  failed,          // anything else: the store cannot be used, a damaged key, a failed step
};

inline constexpr std::size_t kCredentialSignatureSize = 64;

// An opened credential: its protected key, opened only for the moment it signs.
class KeyCredential {
 public:
  const std::string& name() const { return name_; }
  // The 64-byte signature of `message`.
  std::expected<base::SecretBytes, CredentialStatus> sign(std::span<const std::uint8_t> message) const;

 private:
  friend std::expected<KeyCredential, CredentialStatus> create_key_credential(std::string_view name);
  friend std::expected<KeyCredential, CredentialStatus> open_key_credential(std::string_view name);
  KeyCredential(std::string name, base::SecretBytes sealed)
      : name_(std::move(name)), sealed_(std::move(sealed)) {}
  std::string name_;
  base::SecretBytes sealed_;
};

// The store can be used: the local data folder, under which the credentials are kept, is known.
bool key_credentials_supported();

// Makes a new credential with a fresh key; a name that is taken answers already_exists and keeps the old
// credential. Names are any non-empty text; they never become paths as they are. A credentials folder
// that is a link, another user's or open to others is never used: every operation fails on it.
std::expected<KeyCredential, CredentialStatus> create_key_credential(std::string_view name);
std::expected<KeyCredential, CredentialStatus> open_key_credential(std::string_view name);
// Deletes the credential; a missing one and every failure are ignored.
void delete_key_credential(std::string_view name);

// The owner-only folder of the credentials: "credentials" beside the secret store in the local data
// folder, outside every folder that the shell lists or clears.
std::optional<std::filesystem::path> key_credential_folder();

}  // namespace platform
