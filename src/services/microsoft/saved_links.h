// Links to OneDrive files that a project in the page keeps: whether each still belongs to the connected
// account and can be read, and reading the linked file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/microsoft/auth_store.h"

namespace services {

// Nothing when the link's account is the connected one, else "other_account", "not_connected" or
// "reconnect" (the stored sign-in has no account id).
std::optional<std::string_view> check_link_account(MicrosoftAuthStore& store, std::string_view account_id);

// The command `microsoft_check_link`: always a `LinkCheck` {"state","name","modifiedAt"}.
asio::awaitable<std::string> microsoft_check_link(std::string account_id, std::string drive_id,
                                                  std::string item_id);
asio::awaitable<std::string> microsoft_check_link(MicrosoftAuthStore& store, std::string account_id,
                                                  std::string drive_id, std::string item_id);

// The command `microsoft_download_link`: the downloaded file's record, or an error text.
asio::awaitable<std::expected<std::string, std::string>> microsoft_download_link(std::string account_id,
                                                                                 std::string drive_id,
                                                                                 std::string item_id);
asio::awaitable<std::expected<std::string, std::string>> microsoft_download_link(MicrosoftAuthStore& store,
                                                                                 std::string account_id,
                                                                                 std::string drive_id,
                                                                                 std::string item_id);

}  // namespace services
