/*
 * Fills a vault, calls shell::vault_erase and compares the state before and after. One test uses a
 * real store folder with items, leftover files and settings; the other erases in a child process
 * that finds no store folder. Both rely on process-wide state (the loaded key, the connect
 * generations, the remembered next links), so each resets the vault session first and takes its
 * snapshots before the erase.
 */
#include "shell/vault_erase.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/key_credential.h"
#include "services/microsoft/next_links.h"
#include "state/connect_generation.h"
#include "state/settings.h"
#include "support/files.h"
#include "support/fork_probe.h"
#include "support/isolated_user.h"
#include "support/vault_gate.h"
#include "vault/keychain.h"
#include "vault/sealed_blob.h"
#include "vault/sealed_key.h"
#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order; a set lets the whole folder be compared at once.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The loaded key sealed for a new credential, as turning the lock on stores it; answers the credential's
// name.
std::string store_sealed_key_for_new_credential() {
  const std::string name = vault::make_credential_name();
  EXPECT_TRUE(platform::create_key_credential(name));
  std::array<std::uint8_t, vault::kChallengeSize> challenge{};
  challenge.fill(0x2A);
  auto session = vault::lock_vault_session();
  auto page = vault::vault_key_page(session);
  EXPECT_TRUE(page);
  std::fill(page->data() + 64, page->data() + 96, std::uint8_t{0x5A});  // a wrap secret
  auto record = vault::seal_vault_key(*page, name, challenge);
  EXPECT_TRUE(record);
  auto bytes = vault::encode_sealed_key(*record);
  EXPECT_TRUE(bytes && vault::parse_sealed_key(*bytes));
  EXPECT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, *bytes));
  return name;
}

TEST(VaultErase, RemovesTheVaultAndItsLeftoversAndKeepsEverythingElse) {
  test::IsolatedUser user;
  test::OpenGate gate;
  test::fresh_settings_folder();
  test::reset_vault_session();

  // Sealing loads the key that the helper below reads from the session page, so it comes first.
  // The blob is opened again at the end.
  auto blob = vault::vault_seal("kept chats", "chats");
  ASSERT_TRUE(blob);
  const std::string credential = store_sealed_key_for_new_credential();
  ASSERT_TRUE(platform::open_key_credential(credential));
  ASSERT_TRUE(vault::keychain_set(vault::kInstallSessionItem, "identity"));
  ASSERT_TRUE(vault::keychain_set(vault::kMicrosoftAuthItem, "ms"));
  ASSERT_TRUE(vault::keychain_set(vault::kGoogleDriveAuthItem, "g"));
  state::Settings settings;
  settings.lock = true;
  settings.lock_after_minutes = 3;
  ASSERT_TRUE(state::save_settings(settings));

  const fs::path store = *vault::keychain_dir(vault::kVaultKeyItem);
  // The first five names must go: vault-key.x.y.tmp has a dot in its middle part and vault-key.tmp
  // has no middle part. Of the kept ones, vault-keyX.1.tmp differs right after the item name and
  // vault-key.1.tmpx at the suffix.
  for (const char* name :
       {"vault-key.123.tmp", "vault-key-locked.9.tmp", "vault-key.x.y.tmp", "created", "vault-key.tmp",
        // kept: other items' files, and names that only look alike
        "install-session.5.tmp", "vault-key.bak", "vault-keyX.1.tmp", "vault-key.1.tmpx", "notes.txt"}) {
    test::write_text(store / name, "x");
  }
  const std::string next_page = services::remember_next_link("https://graph.example/v1.0/next");
  // The counters may have moved earlier in this process, so the checks are relative: one erase
  // raises each by exactly one.
  const auto microsoft = state::microsoft_connect_generation.snapshot();
  const auto google = state::google_connect_generation.snapshot();

  shell::vault_erase();

  // Comparing the full listing catches both a key or sign-in item left behind and a kept file that
  // vanished.
  EXPECT_EQ(names_in(store),
            (std::set<std::string>{"install-session.bin", "install-session.5.tmp", "vault-key.bak",
                                   "vault-keyX.1.tmp", "vault-key.1.tmpx", "notes.txt", "store.lock"}));
  EXPECT_FALSE(services::find_next_link(next_page));
  EXPECT_EQ(state::microsoft_connect_generation.snapshot(), microsoft + 1);
  EXPECT_EQ(state::google_connect_generation.snapshot(), google + 1);
  EXPECT_FALSE(vault::vault_unlocked());
  EXPECT_FALSE(vault::lock_vault_session()->key_loaded);
  // Turning the lock off must not reset the setting beside it, so the 3 minutes stay.
  const state::Settings after = state::load_settings();
  EXPECT_FALSE(after.lock);
  EXPECT_EQ(after.lock_after_minutes, 3u);

  // A new key is made on the next use, and what the old one sealed stays closed.
  auto opened = vault::vault_open(*blob, "chats");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), vault::kOpenFailed);
  // The listing above had no key file, so the failed open itself stored this new key.
  EXPECT_EQ(vault::keychain_exists(vault::kVaultKeyItem), vault::KeychainPresence::present);
  test::reset_vault_session();
}

// Without a store folder the steps that need none still run, and erasing still ends.
void erase_without_a_store_folder() {
  // Sealing and saving come before the change of user, because no store folder can be found
  // afterwards.
  auto sealed = vault::vault_seal("kept chats", "chats");
  test::require_in_child(sealed.has_value(), "nothing was sealed");
  state::Settings settings;
  settings.lock = true;
  test::require_in_child(state::save_settings(settings).has_value(), "the settings were not saved");
  const std::string next_page = services::remember_next_link("https://graph.example/v1.0/next");
  const auto microsoft = state::microsoft_connect_generation.snapshot();
  const auto google = state::google_connect_generation.snapshot();
  // The settings folder stays writable for the user the process becomes.
  fs::permissions(test::fresh_settings_folder(), fs::perms::all);
  test::require_in_child(test::become_user_without_folders(), "could not become a user without folders");
  test::require_in_child(!vault::keychain_dir(vault::kVaultKeyItem), "a store folder was found");

  shell::vault_erase();

  test::require_in_child(!services::find_next_link(next_page), "the continuation table was kept");
  test::require_in_child(state::microsoft_connect_generation.snapshot() == microsoft + 1,
                         "the Microsoft generation did not move");
  test::require_in_child(state::google_connect_generation.snapshot() == google + 1,
                         "the Google generation did not move");
  test::require_in_child(!vault::lock_vault_session()->key_loaded && !vault::vault_unlocked(),
                         "the key is still loaded");
  auto session = vault::lock_vault_session();
  // A cleared key_loaded flag could still leave the key in memory, so the first 32 bytes of the
  // page are checked too.
  test::require_in_child(session->page && std::all_of(session->page->data(), session->page->data() + 32,
                                                      [](std::uint8_t b) { return b == 0; }),
                         "the key bytes were not zeroed");
  test::require_in_child(!state::load_settings().lock, "the lock setting was kept");
  // EXPECT_EXIT fails when its statement returns, so the child must end itself.
  std::_Exit(0);
}

TEST(VaultErase, WithoutAStoreFolderClearsEverythingElse) {
  test::IsolatedUser user;
  test::OpenGate gate;
  test::fresh_settings_folder();
  test::reset_vault_session();
  // The change of user stays in the child, so this process keeps its own. Passing takes exit code
  // 0 and, by the pattern ^$, nothing on stderr.
  EXPECT_EXIT(erase_without_a_store_folder(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
