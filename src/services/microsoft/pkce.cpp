/*
 * Turns operating-system random bytes into the texts of one sign-in. The challenge is computed
 * from the encoded verifier, so the verifier has to be set first.
 */
#include "services/microsoft/pkce.h"

#include <array>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/base64.h"
#include "base/secure.h"
#include "platform/fatal.h"
#include "platform/secret_memory.h"

namespace services {

PkceMaterial::~PkceMaterial() {
  base::zeroize_string(verifier);
  base::zeroize_string(state);
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  // The hash runs over the 43 characters of the encoded verifier, not over the 32 bytes behind
  // them, as S256 demands.
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    platform::unrecoverable_failure("SHA-256 failed");
  }
  return base::base64url_encode(digest);
}

PkceMaterial make_pkce_and_state() {
  std::array<std::uint8_t, 32> verifier{};
  std::array<std::uint8_t, 24> state{};
  platform::fill_random(verifier);
  platform::fill_random(state);
  PkceMaterial material;
  material.verifier = base::base64url_encode(verifier);
  material.challenge = pkce_challenge(material.verifier);
  material.state = base::base64url_encode(state);
  // The encoded texts live on in the material; the raw bytes would otherwise stay behind on the
  // stack.
  base::secure_zero(verifier.data(), verifier.size());
  base::secure_zero(state.data(), state.size());
  return material;
}

}  // namespace services
