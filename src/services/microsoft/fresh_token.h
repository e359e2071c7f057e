// The bearer token of every OneDrive operation: the stored access token while more than two minutes of
// it remain, else a refreshed one. One refresh runs at a time in the process.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "services/microsoft/auth_store.h"

namespace services {

// A stored access token is reused while more than this many seconds of it remain.
inline constexpr std::uint64_t kMicrosoftTokenMargin = 120;

// Serialises `microsoft_fresh_token` across the process, its network request included.
base::AsyncMutex& microsoft_token_lock();

// Whether a token that expires at `expires_at` may still be used at `now`.
bool microsoft_token_still_fresh(std::uint64_t expires_at, std::uint64_t now);

// An access token, or "not_connected" (no readable record), "expired" (no refresh token, or the refresh
// was refused with 400 or 401; the record is deleted), "network" (the refresh failed otherwise; the
// record stays), "cancelled" (the user disconnected meanwhile; a sign-in made since then is
// not deleted), or a store error.
asio::awaitable<std::expected<std::string, std::string>> microsoft_fresh_token(MicrosoftAuthStore& store);

}  // namespace services
