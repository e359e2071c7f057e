// The sealed vault key: the record stored as "vault-key-locked" while the lock is on, and the wrap that
// makes it. The vault key and a fixed check value are each encrypted with AES-256-GCM under a wrap secret
// that only the user's presence credential can give again; the associated data binds both ciphertexts to
// the record's version, kind, credential name and challenge.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_memory.h"
#include "vault/sealed_blob.h"

namespace vault {

inline constexpr std::size_t kChallengeSize = 32;

// "Brimla vault " and 12 lower-case hexadecimal digits of 6 random bytes.
inline constexpr std::string_view kCredentialNamePrefix = "Brimla vault ";
inline constexpr std::size_t kCredentialNameRandomBytes = 6;

inline constexpr std::string_view kCredentialNameTooLong = "credential name too long";
inline constexpr std::string_view kWrapFailed = "wrap failed";

// What the check value and the key are encrypted for; part of each one's associated data.
enum class SealPurpose : std::uint8_t { check, key };

struct SealedKey {
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::uint8_t kKindWritten = 1;

  std::uint8_t version = kVersion;
  std::uint8_t kind = kKindWritten;  // 1 or 2; it matters only through the associated data
  std::string name;
  std::array<std::uint8_t, kChallengeSize> challenge{};
  std::array<std::uint8_t, kNonceSize> check_nonce{};
  std::vector<std::uint8_t> check_ciphertext;  // with its tag
  std::array<std::uint8_t, kNonceSize> key_nonce{};
  std::vector<std::uint8_t> key_ciphertext;  // with its tag

  // The record is read from and written to a secret item: its buffers are zeroed when it is dropped.
  SealedKey() = default;
  SealedKey(const SealedKey&) = default;
  SealedKey(SealedKey&&) noexcept = default;
  SealedKey& operator=(const SealedKey&) = default;
  SealedKey& operator=(SealedKey&&) noexcept = default;
  ~SealedKey();

  friend bool operator==(const SealedKey&, const SealedKey&) = default;
};

// The name for a new credential from its 6 random bytes.
std::string credential_name_from(std::span<const std::uint8_t, kCredentialNameRandomBytes> random);
// A new credential name from the random source.
std::string make_credential_name();

// The associated data of one ciphertext: the label for its purpose, the version, kind and name-length
// bytes, the name, then the challenge.
std::vector<std::uint8_t> sealed_key_aad(SealPurpose purpose, const SealedKey& record);

// The record's bytes in table order: version, kind, name length, name, challenge, then for the check
// value and the key each a nonce, a little-endian u16 length and the ciphertext. Nothing for a record
// whose name or a ciphertext does not fit its length field.
std::optional<std::vector<std::uint8_t>> encode_sealed_key(const SealedKey& record);
// Reads a record; nothing for one that is short, of another version or kind, with a name that is not
// UTF-8, a field that runs past the end, or a byte left over.
std::optional<SealedKey> parse_sealed_key(std::span<const std::uint8_t> bytes);

// Encrypts 32 plain bytes under the 32-byte wrap secret with a fresh nonce; the ciphertext carries the tag.
bool wrap_vault_key(std::span<const std::uint8_t, 32> wrap_secret, std::span<const std::uint8_t, 32> plain,
                    std::span<const std::uint8_t> aad, std::array<std::uint8_t, kNonceSize>& nonce,
                    std::vector<std::uint8_t>& ciphertext);

// The wrap: seals the vault key (bytes 0-31 of the page) under the wrap secret (bytes 64-95) for the
// credential and challenge, as version 1, kind 1. The wrap secret is zeroed afterwards, whatever the
// outcome.
std::expected<SealedKey, std::string> seal_vault_key(platform::SecretPage page, std::string_view name,
                                                     std::span<const std::uint8_t, kChallengeSize> challenge);

// Opens the record with the wrap secret in bytes 64-95 of the page: the check value first, then the key,
// which lands in bytes 0-31. False (the key bytes untouched) when either does not open as it must.
bool unwrap_vault_key(platform::SecretPage page, const SealedKey& record);

}  // namespace vault
