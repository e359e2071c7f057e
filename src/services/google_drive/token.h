// The Google access token that every Drive request carries: the stored one while it is fresh, else one
// obtained with the refresh token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "services/google_drive/auth_store.h"

namespace services::google_drive {

inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kNotConnected = "not_connected";
// A stored token is handed out while more than this many seconds of it remain.
inline constexpr std::uint64_t kTokenMargin = 120;

// Serialises the token steps of the process, so that one refresh runs and the others then find its
// token.
base::AsyncMutex& google_token_lock();

// A valid access token, or "not_connected", "expired" (the stored sign-in is deleted first),
// "not_configured", "network", "cancelled" or a store error.
asio::awaitable<std::expected<std::string, std::string>> google_access_token();
asio::awaitable<std::expected<std::string, std::string>> google_access_token(GoogleAuthStore& store);

}  // namespace services::google_drive
