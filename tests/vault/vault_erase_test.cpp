/*
 * Fills an isolated user's store, settings and in-memory state, erases the vault once and checks
 * what is gone and what stayed. The key items, their leftover temporary files and the service
 * sign-ins go, while the install session and look-alike names remain. A blob sealed beforehand
 * serves at the end to show that the old key cannot come back.
 */
#include "vault/vault_erase.h"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "services/microsoft/next_links.h"
#include "shell/connect_generation.h"
#include "shell/settings.h"
#include "support/files.h"
#include "support/isolated_user.h"
#include "support/vault_gate.h"
#include "vault/keychain.h"
#include "vault/sealed_blob.h"
#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;

// Lists one level, without descending into folders. The set makes the comparison independent of
// the order in which the directory is read.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(VaultErase, RemovesTheVaultAndItsLeftoversAndKeepsEverythingElse) {
  test::IsolatedUser user;
  test::OpenGate gate;
  test::fresh_settings_folder();
  test::reset_vault_session();

  auto blob = vault::vault_seal("kept chats", "chats");
  ASSERT_TRUE(blob);
  ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, std::string(90, 'k')));
  ASSERT_TRUE(vault::keychain_set(vault::kInstallSessionItem, "identity"));
  ASSERT_TRUE(vault::keychain_set(vault::kMicrosoftAuthItem, "ms"));
  ASSERT_TRUE(vault::keychain_set(vault::kGoogleDriveAuthItem, "g"));
  shell::Settings settings;
  // Both fields are set so that the erase can be seen to clear the lock and keep the minutes.
  settings.lock = true;
  settings.lock_after_minutes = 3;
  ASSERT_TRUE(shell::save_settings(settings));

  const fs::path store = *vault::keychain_dir(vault::kVaultKeyItem);
  // The first five must go. A temporary name counts when it starts with a key item's name and a
  // dot and ends in ".tmp", whatever lies between: "vault-key.x.y.tmp" matches, "vault-key.1.tmpx"
  // does not.
  for (const char* name :
       {"vault-key.123.tmp", "vault-key-locked.9.tmp", "vault-key.x.y.tmp", "created", "vault-key.tmp",
        // kept: other items' files, and names that only look alike
        "install-session.5.tmp", "vault-key.bak", "vault-keyX.1.tmp", "vault-key.1.tmpx", "notes.txt"}) {
    test::write_text(store / name, "x");
  }
  const std::string next_page = services::remember_next_link("https://graph.example/v1.0/next");
  // The counters outlive a single test, so the check compares with a snapshot taken just before
  // the erase.
  const auto microsoft = shell::microsoft_connect_generation.snapshot();
  const auto google = shell::google_connect_generation.snapshot();

  vault::vault_erase();

  EXPECT_EQ(names_in(store),
            (std::set<std::string>{"install-session.bin", "install-session.5.tmp", "vault-key.bak",
                                   "vault-keyX.1.tmp", "vault-key.1.tmpx", "notes.txt", "store.lock"}));
  EXPECT_FALSE(services::find_next_link(next_page));
  EXPECT_EQ(shell::microsoft_connect_generation.snapshot(), microsoft + 1);
  EXPECT_EQ(shell::google_connect_generation.snapshot(), google + 1);
  EXPECT_FALSE(vault::vault_unlocked());
  EXPECT_FALSE(vault::lock_vault_session()->key_loaded);
  const shell::Settings after = shell::load_settings();
  EXPECT_FALSE(after.lock);
  EXPECT_EQ(after.lock_after_minutes, 3u);

  // A new key is made on the next use, and what the old one sealed stays closed.
  auto opened = vault::vault_open(*blob, "chats");
  ASSERT_FALSE(opened.has_value());
  // A marker of an earlier key left without its key would give kKeychainUnavailable here.
  // kOpenFailed shows that a fresh key was made and did not fit the blob.
  EXPECT_EQ(opened.error(), vault::kOpenFailed);
  EXPECT_EQ(vault::keychain_exists(vault::kVaultKeyItem), vault::KeychainPresence::present);
  test::reset_vault_session();
}

}  // namespace
