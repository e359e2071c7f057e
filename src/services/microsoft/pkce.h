// The proof key of an OAuth sign-in (RFC 7636, method S256) and its state, made afresh for each sign-in.
#pragma once

#include <string>
#include <string_view>

namespace services {

struct PkceMaterial {
  std::string verifier;   // 32 random bytes as unpadded Base64url: 43 characters
  std::string challenge;  // SHA-256 of the verifier's text as unpadded Base64url: 43 characters
  std::string state;      // 24 further random bytes as unpadded Base64url: 32 characters

  PkceMaterial() = default;
  PkceMaterial(PkceMaterial&&) noexcept = default;
  PkceMaterial& operator=(PkceMaterial&&) noexcept = default;
  ~PkceMaterial();
};

// From the operating system's random source.
PkceMaterial make_pkce_and_state();

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

}  // namespace services
