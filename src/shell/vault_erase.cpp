#include "shell/vault_erase.h"

#include "services/microsoft/next_links.h"
#include "state/connect_generation.h"
#include "state/settings.h"
#include "vault/keychain.h"
#include "vault/vault.h"
#include "vault/vault_files.h"

namespace shell {

void vault_erase() {
  vault::delete_credential_of_sealed_key();
  if (auto folder = vault::keychain_dir(vault::kVaultKeyItem);
      folder && vault::keychain_store_usable(*folder)) {
    vault::remove_vault_files(*folder);
  }
  services::clear_next_link_tokens();
  // The counters move first, so a sign-in in flight gives up rather than store what it obtains.
  state::microsoft_connect_generation.advance();
  vault::keychain_delete(vault::kMicrosoftAuthItem);
  state::google_connect_generation.advance();
  vault::keychain_delete(vault::kGoogleDriveAuthItem);
  {
    auto session = vault::lock_vault_session();
    vault::forget_vault_key(session);
  }
  state::Settings settings = state::load_settings();
  settings.lock = false;
  (void)state::save_settings(settings);
}

}  // namespace shell
