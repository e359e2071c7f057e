// Sealed blobs: the page's data sealed with the vault key, as the text
// "zqs1." + Base64(12-byte nonce) + "." + Base64(AES-256-GCM ciphertext and tag). The label the page
// names is bound into each blob as associated data, so a blob opens only under the label it was sealed with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"

namespace vault {

inline constexpr std::string_view kSealedBlobPrefix = "zqs1.";
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

inline constexpr std::string_view kSealFailed = "seal failed";
inline constexpr std::string_view kNotASealedBlob = "not a sealed blob";
inline constexpr std::string_view kMalformedSealedBlob = "malformed sealed blob";
inline constexpr std::string_view kOpenFailed = "open failed";

// The length of the blob of a plain text of `n` bytes.
constexpr std::size_t sealed_blob_size(std::size_t n) {
  return 5 + 16 + 1 + (n + kTagSize + 2) / 3 * 4;
}

// AES-256-GCM with a 96-bit nonce: the ciphertext followed by the 16-byte tag. Nothing only when an input
// passes the cipher's limits.
std::optional<std::vector<std::uint8_t>> seal_bytes(std::span<const std::uint8_t, 32> key,
                                                    std::span<const std::uint8_t, kNonceSize> nonce,
                                                    std::span<const std::uint8_t> plain,
                                                    std::span<const std::uint8_t> associated_data);
// The plain bytes, or nothing when the tag does not verify (wrong key, nonce, data or associated data) or
// the sealed data is shorter than the tag.
std::optional<base::SecretBytes> open_bytes(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t, kNonceSize> nonce,
                                            std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> associated_data);

// A blob taken apart: the nonce and the sealed data.
struct SealedBlobParts {
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> sealed;
};
// The format checks: "not a sealed blob" without the exact prefix; "malformed sealed blob" for a missing
// dot, Base64 that is not canonical, or a nonce that is not 12 bytes.
std::expected<SealedBlobParts, std::string_view> parse_sealed_blob(std::string_view blob);

// The commands. Both hold the vault session from the key check to the end of the cipher step.
std::expected<std::string, std::string> vault_seal(std::string_view plain, std::string_view label);
std::expected<std::string, std::string> vault_open(std::string_view blob, std::string_view label);

}  // namespace vault
