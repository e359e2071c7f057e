// The vault's thin commands, as the router calls them.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

namespace vault {

// The VaultStatus as compact JSON.
std::string vault_status();

// Turns the vault lock on or off on the blocking pool; the VaultStatus as compact JSON. The reason is read
// and not used.
asio::awaitable<std::expected<std::string, std::string>> vault_set_lock(bool on, std::string reason);

// Loads the vault key, through the presence prompt while the lock is on. The reason is read and not used:
// the prompt observer always hears "open".
asio::awaitable<std::expected<void, std::string>> vault_unlock(std::string reason);

// No prompt is shown on this platform: always "denied". The reason is read and not used.
asio::awaitable<std::expected<void, std::string>> confirm_user(std::string reason);

}  // namespace vault
