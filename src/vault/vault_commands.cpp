/*
 * Passes the router's commands on to the vault: the status is read directly, while changing the
 * lock and unlocking run as blocking jobs that the coroutine awaits.
 */
#include "vault/vault_commands.h"

#include "base/runtime.h"
#include "vault/hello_lock.h"
#include "vault/vault.h"

namespace vault {

std::string vault_status() {
  return write_vault_status(vault_status_word());
}

asio::awaitable<std::expected<std::string, std::string>> vault_set_lock(bool on, std::string /*reason*/) {
  auto status = co_await base::run_blocking([on] { return set_lock_job(on); });
  if (!status) co_return std::unexpected(std::move(status.error()));
  // Written from the status the job returned, so the settings and store are not read again here.
  co_return write_vault_status(*status);
}

asio::awaitable<std::expected<void, std::string>> vault_unlock(std::string /*reason*/) {
  auto unlocked = co_await base::run_blocking([] { return unlock_job(); });
  co_return unlocked;
}

asio::awaitable<std::expected<void, std::string>> confirm_user(std::string /*reason*/) {
  co_return std::unexpected(std::string(kDenied));
}

}  // namespace vault
