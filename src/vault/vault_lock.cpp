#include "vault/vault_lock.h"

#include "state/app_state.h"
#include "state/page_events.h"
#include "vault/vault.h"

namespace vault {
namespace {

void clear_session() {
  // The session is held for the clearing only; a job that holds it (a prompt) is waited for.
  auto session = lock_vault_session();
  forget_vault_key(session);
}

}  // namespace

void vault_lock() {
  // With the lock off there is nothing to lock: the next use would simply read the plain key again.
  if (!lock_enabled()) return;
  clear_session();
  reload_main_page();
}

void wipe_vault_key_and_reload() {
  clear_session();
  reload_main_page();
}

void reload_main_page() {
  if (host::Window* main = state::main_window()) (void)state::eval_in_webview(*main, "location.reload()");
}

}  // namespace vault
