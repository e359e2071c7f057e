// The answer of an OAuth token endpoint to a code exchange or a refresh, read the same way for both
// cloud drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services {

// The lifetime assumed when the reply gives none.
inline constexpr std::uint64_t kDefaultTokenLifetime = 3600;

// The texts are zeroed when the record is dropped.
struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;  // absent or null: none
  std::uint64_t expires_in = kDefaultTokenLifetime;

  TokenReply() = default;
  TokenReply(TokenReply&&) noexcept = default;
  TokenReply& operator=(TokenReply&&) noexcept = default;
  ~TokenReply();
};

// One JSON object with "access_token" (required text), "refresh_token" (text, absent or null) and
// "expires_in" (whole seconds, absent or null meaning 3600); other keys are skipped. Anything else, a
// repeated key included, reads as nothing. Every text of the parse is zeroed.
std::optional<TokenReply> read_token_reply(std::string_view body);

// now + lifetime, saturating at 2^64 - 1.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t lifetime);

}  // namespace services
