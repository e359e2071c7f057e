// The vault's thin commands, as the router calls them.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

namespace vault {

// The VaultStatus as compact JSON.
std::string vault_status();

// No prompt is shown on this platform: always "denied". The reason is read and not used.
asio::awaitable<std::expected<void, std::string>> confirm_user(std::string reason);

}  // namespace vault
