/*
 * Reads a token reply into a record and computes when its token runs out. The parsed JSON and the
 * record hold separate copies of the tokens: the first is wiped here after reading, the second by
 * the record's destructor.
 */
#include "services/microsoft/token_reply.h"

#include <array>

#include "base/json.h"
#include "base/secure.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 3> kTokenReplyFields = {"access_token", "refresh_token", "expires_in"};

std::optional<TokenReply> read_reply(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kTokenReplyFields, "struct TokenReply");
  if (!record) return std::nullopt;
  const base::Json* access = record->get("access_token");
  if (access == nullptr) return std::nullopt;
  auto access_text = base::json_string(*access);
  if (!access_text) return std::nullopt;
  TokenReply reply;
  reply.access_token = std::move(*access_text);
  if (const base::Json* refresh = record->get("refresh_token"); refresh != nullptr && !refresh->is_null()) {
    auto text = base::json_string(*refresh);
    // A refresh token of the wrong type rejects the whole reply, although leaving it out would be
    // accepted.
    if (!text) return std::nullopt;
    reply.refresh_token = std::move(*text);
  }
  if (const base::Json* expires = record->get("expires_in"); expires != nullptr && !expires->is_null()) {
    auto seconds = base::json_unsigned(*expires, UINT64_MAX, "u64");
    if (!seconds) return std::nullopt;
    reply.expires_in = *seconds;
  }
  return reply;
}

}  // namespace

TokenReply::~TokenReply() {
  base::zeroize_string(access_token);
  base::zeroize_optional_string(refresh_token);
}

std::optional<TokenReply> read_token_reply(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return std::nullopt;
  std::optional<TokenReply> reply = read_reply(*parsed);
  // Runs for a rejected reply too, since that may still contain a token.
  base::zeroize_json(*parsed);
  return reply;
}

std::uint64_t expiry_after(std::uint64_t now, std::uint64_t lifetime) {
  // Compares with the room left because the sum itself could wrap. With now at 2^64 - 10 there is
  // room for 9 seconds, so a lifetime of 3600 gives the maximum.
  return lifetime > UINT64_MAX - now ? UINT64_MAX : now + lifetime;
}

}  // namespace services
