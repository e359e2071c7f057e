#include "platform/protect.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "platform/linux/protection_key.h"
#include "platform/secret_memory.h"

namespace platform {
namespace {

// A sealed blob, version 1, for n plain bytes (n + 29 bytes in all):
//   byte 0              the version, 0x01
//   bytes 1 to 12       the nonce: 96 random bits, fresh for every seal
//   bytes 13 to 12+n    the plain bytes encrypted with AES-256-GCM under the user's protection key
//   the last 16 bytes   the GCM tag, which also covers the version byte and the entropy (associated data)
constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 1 + kNonceSize;
constexpr std::size_t kOverhead = kHeaderSize + kTagSize;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Feeds the associated data: the version byte, then the entropy.
bool add_associated_data(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> entropy) {
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int unused = 0;
  if (update(ctx, nullptr, &unused, &kVersion, 1) != 1) return false;
  if (entropy.empty()) return true;
  return update(ctx, nullptr, &unused, entropy.data(), static_cast<int>(entropy.size())) == 1;
}

std::optional<base::SecretBytes> seal_under_user_key(std::span<const std::uint8_t> plain,
                                                     std::span<const std::uint8_t> entropy) {
  if (plain.size() > INT_MAX - kOverhead || entropy.size() > INT_MAX) return std::nullopt;
  auto key = load_protection_key(/*create=*/true);
  if (!key) return std::nullopt;

  base::SecretBytes sealed(plain.size() + kOverhead);
  sealed[0] = kVersion;
  std::uint8_t* nonce = sealed.data() + 1;
  std::uint8_t* body = sealed.data() + kHeaderSize;
  fill_random(std::span(nonce, kNonceSize));

  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1) {
    return std::nullopt;
  }
  if (!add_associated_data(ctx.get(), /*encrypt=*/true, entropy)) return std::nullopt;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), body, &written, plain.data(), static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &written) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) !=
      1) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<base::SecretBytes> open_under_user_key(std::span<const std::uint8_t> sealed,
                                                     std::span<const std::uint8_t> entropy) {
  // The layout is checked before the key is fetched, so a foreign blob costs no keyring call.
  if (sealed.size() < kOverhead || sealed[0] != kVersion) return std::nullopt;
  if (sealed.size() > INT_MAX || entropy.size() > INT_MAX) return std::nullopt;
  auto key = load_protection_key(/*create=*/false);
  if (!key) return std::nullopt;

  const std::size_t body_size = sealed.size() - kOverhead;
  const std::uint8_t* nonce = sealed.data() + 1;
  const std::uint8_t* body = sealed.data() + kHeaderSize;
  // The tag is handed to OpenSSL through a non-const pointer; it is only read.
  std::uint8_t tag[kTagSize];
  std::copy_n(body + body_size, kTagSize, tag);

  base::SecretBytes plain(body_size);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1) {
    return std::nullopt;
  }
  if (!add_associated_data(ctx.get(), /*encrypt=*/false, entropy)) return std::nullopt;
  if (body_size > 0 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, body, static_cast<int>(body_size)) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return std::nullopt;
  }
  // Only a matching tag releases the plain bytes; on a mismatch they are zeroed with `plain`.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + body_size, &written) != 1) return std::nullopt;
  return plain;
}

}  // namespace

// The key and its AES round keys pass through the stack and the vector registers; both are cleared once
// the key is no longer needed.
std::optional<base::SecretBytes> protect_for_user(std::span<const std::uint8_t> plain,
                                                  std::span<const std::uint8_t> entropy) {
  auto sealed = seal_under_user_key(plain, entropy);
  scrub_stack_and_registers();
  return sealed;
}

std::optional<base::SecretBytes> unprotect_for_user(std::span<const std::uint8_t> sealed,
                                                    std::span<const std::uint8_t> entropy) {
  auto plain = open_under_user_key(sealed, entropy);
  scrub_stack_and_registers();
  return plain;
}

}  // namespace platform
