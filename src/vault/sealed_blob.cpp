#include "vault/sealed_blob.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "base/base64.h"
#include "base/secure.h"
#include "base/utf8.h"
#include "platform/secret_memory.h"
#include "vault/vault.h"

namespace vault {
namespace {

// GCM allows at most 2^36 - 32 bytes of plain text under one nonce.
constexpr std::uint64_t kMaxPlain = (std::uint64_t{1} << 36) - 32;
// EVP takes int lengths, so longer inputs go in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

struct CipherFree {
  // EVP_CIPHER_CTX_free cleanses the key schedule before it releases it.
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Cipher start(bool encrypt, std::span<const std::uint8_t, 32> key,
             std::span<const std::uint8_t, kNonceSize> nonce) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  // The default GCM nonce length is 12 bytes.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) !=
      1) {
    return nullptr;
  }
  return ctx;
}

bool add_associated_data(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
  int ignored = 0;
  for (std::size_t at = 0; at < aad.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, aad.size() - at);
    if (EVP_CipherUpdate(ctx, nullptr, &ignored, aad.data() + at, static_cast<int>(n)) != 1) return false;
  }
  return true;
}

// Runs the cipher over `in` into `out` (same length: GCM is a stream mode).
bool transform(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  for (std::size_t at = 0; at < in.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, in.size() - at);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + at, &written, in.data() + at, static_cast<int>(n)) != 1) return false;
    if (static_cast<std::size_t>(written) != n) return false;
  }
  return true;
}

// Seals `plain` and appends the Base64 of the sealed data (the ciphertext, then the tag) to `out`, a piece
// at a time through a buffer on the stack, so no block of the ciphertext's size is ever made.
bool seal_base64_append(std::span<const std::uint8_t, 32> key,
                        std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> plain,
                        std::span<const std::uint8_t> associated_data, std::string& out) {
  if (plain.size() > kMaxPlain || associated_data.size() > kMaxPlain) return false;
  Cipher ctx = start(true, key, nonce);
  if (!ctx || !add_associated_data(ctx.get(), associated_data)) return false;
  // Whole Base64 groups (3 bytes) and whole cipher blocks: the pieces' texts join into the whole one's.
  constexpr std::size_t kStep = 3 * 16 * 1024;
  std::uint8_t piece[kStep + kTagSize];
  std::size_t n = 0;
  for (std::size_t at = 0;; at += n) {
    n = std::min(kStep, plain.size() - at);
    if (!transform(ctx.get(), plain.subspan(at, n), piece)) return false;
    if (at + n == plain.size()) break;
    base::base64_encode_append(out, std::span<const std::uint8_t>(piece, n));
  }
  // The last piece carries the tag after its ciphertext.
  int final_length = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), piece + n, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), piece + n) != 1) {
    return false;
  }
  base::base64_encode_append(out, std::span<const std::uint8_t>(piece, n + kTagSize));
  return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Opens `sealed` into `out`, which has room for the ciphertext's length. On failure `out` may hold
// unverified bytes: the caller zeroes it.
bool open_into(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data,
               std::uint8_t* out) {
  if (sealed.size() < kTagSize || associated_data.size() > kMaxPlain) return false;
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  const auto tag = sealed.last(kTagSize);
  Cipher ctx = start(false, key, nonce);
  if (!ctx) return false;
  // The tag is set before the last step, which verifies it; OpenSSL takes it through a non-const pointer.
  std::uint8_t tag_copy[kTagSize];
  std::copy(tag.begin(), tag.end(), tag_copy);
  int final_length = 0;
  return add_associated_data(ctx.get(), associated_data) && transform(ctx.get(), ciphertext, out) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag_copy) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &final_length) == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> seal_bytes(std::span<const std::uint8_t, 32> key,
                                                    std::span<const std::uint8_t, kNonceSize> nonce,
                                                    std::span<const std::uint8_t> plain,
                                                    std::span<const std::uint8_t> associated_data) {
  if (plain.size() > kMaxPlain || associated_data.size() > kMaxPlain) return std::nullopt;
  Cipher ctx = start(true, key, nonce);
  if (!ctx) return std::nullopt;
  std::vector<std::uint8_t> out(plain.size() + kTagSize);
  int final_length = 0;
  if (!add_associated_data(ctx.get(), associated_data) || !transform(ctx.get(), plain, out.data()) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plain.size(), &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<base::SecretBytes> open_bytes(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t, kNonceSize> nonce,
                                            std::span<const std::uint8_t> sealed,
                                            std::span<const std::uint8_t> associated_data) {
  if (sealed.size() < kTagSize) return std::nullopt;
  base::SecretBytes plain(sealed.size() - kTagSize);
  // `plain`, which may hold unverified bytes after a failure, is zeroed as it goes.
  if (!open_into(key, nonce, sealed, associated_data, plain.data())) return std::nullopt;
  return plain;
}

std::expected<SealedBlobParts, std::string_view> parse_sealed_blob(std::string_view blob) {
  if (!blob.starts_with(kSealedBlobPrefix)) return std::unexpected(kNotASealedBlob);
  blob.remove_prefix(kSealedBlobPrefix.size());
  const auto dot = blob.find('.');
  if (dot == std::string_view::npos) return std::unexpected(kMalformedSealedBlob);
  auto nonce = base::base64_decode(blob.substr(0, dot));
  if (!nonce) return std::unexpected(kMalformedSealedBlob);
  // A second dot is not in the alphabet, so the sealed part fails to decode.
  auto sealed = base::base64_decode(blob.substr(dot + 1));
  if (!sealed) return std::unexpected(kMalformedSealedBlob);
  if (nonce->size() != kNonceSize) return std::unexpected(kMalformedSealedBlob);
  return SealedBlobParts{std::move(*nonce), std::move(*sealed)};
}

std::expected<std::string, std::string> vault_seal(std::string_view plain, std::string_view label) {
  auto session = lock_vault_session();
  if (auto ready = ensure_vault_key(session); !ready) return std::unexpected(std::move(ready.error()));
  auto page = vault_key_page(session);
  if (!page) return std::unexpected(std::move(page.error()));
  std::uint8_t nonce[kNonceSize];
  platform::fill_random(nonce);
  std::string blob;
  // Two bytes more: the router quotes a text answer in its own block when it has room.
  if (plain.size() <= kMaxPlain) blob.reserve(sealed_blob_size(plain.size()) + 2);
  blob += kSealedBlobPrefix;
  base::base64_encode_append(blob, nonce);
  blob += '.';
  const bool sealed =
      seal_base64_append(vault_key_bytes(*page), std::span<const std::uint8_t, kNonceSize>(nonce),
                         bytes_of(plain), bytes_of(label), blob);
  platform::scrub_stack_and_registers();
  if (!sealed) return std::unexpected(std::string(kSealFailed));
  return blob;
}

std::expected<std::string, std::string> vault_open(std::string_view blob, std::string_view label) {
  // Format checks run before the vault lock and the hardening gate, so a malformed blob is refused even
  // while the vault is locked.
  auto parts = parse_sealed_blob(blob);
  if (!parts) return std::unexpected(std::string(parts.error()));
  auto session = lock_vault_session();
  if (auto ready = ensure_vault_key(session); !ready) return std::unexpected(std::move(ready.error()));
  auto page = vault_key_page(session);
  if (!page) return std::unexpected(std::move(page.error()));
  // The plain text is decrypted straight into the answer: the one copy that leaves, zeroed here on
  // every failure.
  std::string text;
  bool opened = false;
  if (parts->sealed.size() >= kTagSize) {
    const std::size_t size = parts->sealed.size() - kTagSize;
    text.reserve(size + 2);  // room for the answer's quotes, as in vault_seal
    text.resize_and_overwrite(size, [&](char* out, std::size_t) {
      opened = open_into(vault_key_bytes(*page),
                         std::span<const std::uint8_t, kNonceSize>(parts->nonce.data(), kNonceSize),
                         parts->sealed, bytes_of(label), reinterpret_cast<std::uint8_t*>(out));
      return size;
    });
  }
  platform::scrub_stack_and_registers();
  if (!opened || !base::is_valid_utf8(text)) {
    base::zeroize_string(text);
    return std::unexpected(std::string(kOpenFailed));
  }
  return text;
}

}  // namespace vault
