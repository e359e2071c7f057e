#include "vault/vault_commands.h"

#include "vault/vault.h"

namespace vault {

std::string vault_status() {
  return write_vault_status(vault_status_word());
}

asio::awaitable<std::expected<void, std::string>> confirm_user(std::string /*reason*/) {
  co_return std::unexpected(std::string(kDenied));
}

}  // namespace vault
