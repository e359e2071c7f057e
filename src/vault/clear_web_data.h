// Clearing what the web view stores for the page (its IndexedDB databases and local storage), once the
// vault is erased.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "host/app.h"

namespace vault {

inline constexpr std::string_view kVaultNotErased = "vault_not_erased";
inline constexpr std::string_view kClearFailed = "clear_failed";
inline constexpr std::chrono::seconds kClearWait{30};

// Asks the host to clear the window's storage on the UI thread and waits at most `wait` for the engine's
// answer: "clear_failed" when it reports a failure, does not answer in time or drops the request. A
// clearing that finishes after the wait still happens; its late answer goes nowhere. Blocks the caller.
std::expected<void, std::string> clear_web_storage_job(host::App& app, host::Window& window,
                                                       std::chrono::milliseconds wait = kClearWait);

// The command: "vault_not_erased" while either vault item exists (or the store is unusable), else the job
// on the blocking pool for the calling window.
asio::awaitable<std::expected<void, std::string>> vault_clear_web_data(host::Window* window);

}  // namespace vault
