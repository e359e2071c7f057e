// Locking the vault: the key leaves memory and the page reloads, so nothing decrypted survives in it.
#pragma once

namespace vault {

// The one routine that locks the vault (command, menu, idle time, sleep and session lock). Does nothing
// while the lock is off. Any thread; the reload is queued to the UI thread.
void vault_lock();

// Clears the key from the session whether or not the lock is on, then reloads the main page.
void wipe_vault_key_and_reload();

// Evaluates "location.reload()" in the main window once set-up has recorded the application; a missing
// window or a failed evaluation is ignored.
void reload_main_page();

}  // namespace vault
