// The signed-in user's display name and small profile photo, for the account screens.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/microsoft/auth_store.h"

namespace services {

// A larger photo is left out.
inline constexpr std::size_t kProfilePhotoLimit = 2'097'152;
// Characters (code points) kept of the cleaned name.
inline constexpr std::size_t kProfileNameLength = 80;

// Runs of white space and control characters become one space (dropped at the start), the ends are
// trimmed and the first 80 characters kept; nothing when no character is left.
std::optional<std::string> clean_profile_name(std::string_view text);

// The command `microsoft_profile`: {"name","photoBase64","photoMime"}, each text or null, or an error
// text: the token errors, "network", "expired", "profile_failed:{status}", "profile_failed".
asio::awaitable<std::expected<std::string, std::string>> microsoft_profile();
asio::awaitable<std::expected<std::string, std::string>> microsoft_profile(MicrosoftAuthStore& store);

}  // namespace services
