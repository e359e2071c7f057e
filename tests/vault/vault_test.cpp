/*
 * Checks how the vault obtains its key and when it refuses: from the plain item, from a newly made
 * one, or not at all while a sealed item or the lock setting says it is locked. Tests arrange
 * items, marker files and settings on disk, then call ensure_vault_key or vault_status and look at
 * both the answer and the secret page in memory. Session, page and gate flags belong to the
 * process, so a test that needs a cold start resets the session first.
 */
#include "vault/vault.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/secret_memory.h"
#include "state/settings.h"
#include "support/fork_probe.h"
#include "support/isolated_user.h"
#include "support/run_task.h"
#include "support/vault_gate.h"
#include "vault/hardening.h"
#include "vault/hardening_flags.h"
#include "vault/hello_support.h"
#include "vault/keychain.h"
#include "vault/sealed_blob.h"
#include "vault/vault_commands.h"

namespace {

namespace fs = std::filesystem;

// Copies the value out so that it can be compared after the session or the store has changed. The
// status of the read is not passed on.
std::vector<std::uint8_t> stored(std::string_view name) {
  auto read = vault::keychain_get(name);
  return {read.value.data(), read.value.data() + read.value.size()};
}

// The size decides what an item stands for in these tests: 32 bytes are a usable plain key, 16 a
// damaged one. A failed ASSERT here ends this helper and marks the test failed, but the calling
// test runs on.
void store(std::string_view name, std::size_t size, std::uint8_t fill = 7) {
  std::vector<std::uint8_t> value(size, fill);
  ASSERT_TRUE(vault::keychain_set(name, value));
}

// Starts from default settings, so whatever else was saved before is overwritten with defaults.
void save_lock_setting(bool lock) {
  state::Settings settings;
  settings.lock = lock;
  ASSERT_TRUE(state::save_settings(settings));
}

// Looks at the bytes of the page rather than at key_loaded, so a key that was merely flagged as
// gone would still be noticed. A session without a page counts as zero.
bool page_key_is_zero() {
  auto session = vault::lock_vault_session();
  if (!session->page) return true;
  auto key = vault::vault_key_bytes(*session->page);
  return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
}

class Vault : public testing::Test {
 protected:
  void SetUp() override {
    settings_ = test::fresh_settings_folder();
    test::reset_vault_session();
  }
  void TearDown() override { test::reset_vault_session(); }

  // The store of whichever isolated user is current.
  static fs::path store_folder() { return *vault::keychain_dir(vault::kVaultKeyItem); }
  // Holds the session for the length of the call and lets go on return, so a test can take it
  // again straight afterwards.
  std::expected<void, std::string> ensure() {
    auto session = vault::lock_vault_session();
    return vault::ensure_vault_key(session);
  }

  // Declared before gate_, so it is set up first and taken down last.
  test::IsolatedUser user_;
  test::OpenGate gate_;
  fs::path settings_;
};

// A plain key alone means off, a sealed key alone means on; with both or neither the setting decides. A
// setting that disagrees is rewritten.
TEST_F(Vault, LockEnabledReconcilesTheSettingWithTheItems) {
  struct Case {
    bool setting, plain, sealed, expected;
  };
  // These are the eight combinations of three flags. In {true, true, false, false} the plain key
  // outweighs a setting that says on, so the answer is off and the file is rewritten to match.
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, true}, {false, true, false, false},
      {true, true, false, false},   {false, false, true, true}, {true, false, true, true},
      {false, true, true, false},   {true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.setting << " plain " << c.plain << " sealed "
                                    << c.sealed);
    // Hides the fixture's user_ with a fresh one, so a case does not see the items stored by the
    // case before.
    test::IsolatedUser user;
    test::fresh_settings_folder();
    save_lock_setting(c.setting);
    if (c.plain) store(vault::kVaultKeyItem, 32);
    if (c.sealed) store(vault::kVaultKeyLockedItem, 80);
    EXPECT_EQ(vault::lock_enabled(), c.expected);
    // Must follow lock_enabled(), since that call is what rewrites the setting.
    EXPECT_EQ(state::load_settings().lock, c.expected);
  }
}

TEST_F(Vault, FirstUseCreatesTheKeyAndLaterUsesLoadTheSameOne) {
  ASSERT_TRUE(ensure());
  const auto key = stored(vault::kVaultKeyItem);
  ASSERT_EQ(key.size(), 32u);
  // This marker lets a later start tell a first use from a key that has been lost; in the second
  // case, the vault refuses instead of making a replacement.
  EXPECT_TRUE(fs::exists(store_folder() / "vault-created"));
  {
    auto session = vault::lock_vault_session();
    EXPECT_TRUE(session->key_loaded);
    auto page_key = vault::vault_key_bytes(*session->page);
    // std::equal takes its length from the page key alone, so it relies on the size check of the
    // stored key above.
    EXPECT_TRUE(std::equal(page_key.begin(), page_key.end(), key.begin()));
  }
  EXPECT_TRUE(vault::vault_unlocked());
  // Whether presence credentials are offered depends on the machine (a display), asked once per process.
  const std::string supported = vault::hello_is_supported_cached() ? "true" : "false";
  EXPECT_EQ(vault::vault_status(), R"({"lockEnabled":false,"locked":false,"secureEnclave":)" + supported +
                                       R"(,"biometrics":)" + supported + R"(,"lockAfterMinutes":15})");

  test::reset_vault_session();
  // With the page proven empty, the key that appears after the next ensure() must have come from
  // the store.
  ASSERT_TRUE(page_key_is_zero());
  ASSERT_TRUE(ensure());
  EXPECT_EQ(stored(vault::kVaultKeyItem), key);
  EXPECT_FALSE(page_key_is_zero());
}

// Every failure leaves the page without a key and makes no new key.
TEST_F(Vault, RefusesTheKeyWhenItCannotBeHadSafely) {
  struct Case {
    const char* what;
    // Run inside the loop, once the case's own user exists. store_folder() looks up the folder at
    // the time of the call, so the files land in that user's store.
    std::function<void()> arrange;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a damaged plain key", [] { store(vault::kVaultKeyItem, 16); }, vault::kVaultKeyDamaged},
      {"a key that existed and is gone",
       [] {
         ASSERT_FALSE(base::create_private_directories(store_folder()));
         base::create_new_file(store_folder() / "vault-created", 0600);
       },
       vault::kKeychainUnavailable},
      {"a sealed key only", [] { store(vault::kVaultKeyLockedItem, 80); }, vault::kLocked},
      {"the lock on with no key at all", [] { save_lock_setting(true); }, vault::kLocked},
      {"an unreadable plain key",
       [] { base::write_file_atomic(store_folder() / "vault-key.bin", store_folder() / "x.tmp", "garbage"); },
       vault::kKeychainUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::IsolatedUser user;
    test::fresh_settings_folder();
    test::reset_vault_session();
    // Two of the cases write files straight into the store, which does not exist yet for a new
    // user. The call returns an error value, so false means success.
    ASSERT_FALSE(base::create_private_directories(store_folder()));
    c.arrange();
    // Compared again after the refusal: the 16-byte key, for instance, must still lie there as it
    // was and not be replaced by a good one.
    const auto before = stored(vault::kVaultKeyItem);
    auto answer = ensure();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.expected);
    EXPECT_TRUE(page_key_is_zero());
    EXPECT_FALSE(vault::vault_unlocked());
    EXPECT_EQ(stored(vault::kVaultKeyItem), before);
  }
}

// Runs in the death test's own process, whose vault has no page yet: every slot is taken first.
void seal_with_every_page_slot_taken() {
  // Takes pages until none is left. They are not given back, so the slots stay taken until the
  // child ends.
  while (platform::alloc_locked_secret_page()) {
  }
  {
    auto session = vault::lock_vault_session();
    auto ensured = vault::ensure_vault_key(session);
    test::require_in_child(!ensured && ensured.error() == vault::kKeychainUnavailable,
                           "the key step did not answer keychain_unavailable");
  }
  // The same shortage reached through the public call, which has to pass the error of the key step
  // on unchanged.
  auto sealed = vault::vault_seal("plain", "label");
  test::require_in_child(!sealed && sealed.error() == vault::kKeychainUnavailable,
                         "sealing did not answer keychain_unavailable");
  // No key was made that no page could hold.
  test::require_in_child(vault::keychain_exists(vault::kVaultKeyItem) == vault::KeychainPresence::absent,
                         "a vault key was stored");
  test::require_in_child(!vault::vault_unlocked(), "the vault reads as unlocked");
  // Ends the child at once, without running static destructors or exit handlers. The exit code 0
  // is what the parent waits for.
  std::_Exit(0);
}

TEST_F(Vault, NoLockedPageAvailableIsKeychainUnavailable) {
  // The pattern "^$" also demands that the child wrote nothing to standard error. Using up the
  // pages in a child leaves the slots of the test process untouched.
  EXPECT_EXIT(seal_with_every_page_slot_taken(), testing::ExitedWithCode(0), "^$");
}

TEST_F(Vault, TheGateIsAskedEvenWithTheKeyLoaded) {
  ASSERT_TRUE(ensure());
  vault::lock_watch_flag.set(vault::FlagState::failed);
  EXPECT_EQ(ensure().error(), vault::kLockWatchUnavailable);
}

TEST_F(Vault, StatusReportsALockedVaultWhileTheSealedKeyWaitsForAnUnlock) {
  store(vault::kVaultKeyLockedItem, 80);
  state::Settings settings;
  settings.lock_after_minutes = 5;
  ASSERT_TRUE(state::save_settings(settings));
  const std::string supported = vault::hello_is_supported_cached() ? "true" : "false";
  // No call to lock_enabled() comes first: asking for the status is enough to reconcile the
  // setting with the sealed item, which the checks below rely on.
  EXPECT_EQ(vault::vault_status(), R"({"lockEnabled":true,"locked":true,"secureEnclave":)" + supported +
                                       R"(,"biometrics":)" + supported + R"(,"lockAfterMinutes":5})");
  // The reconciliation wrote the lock into the settings and kept the rest.
  EXPECT_TRUE(state::load_settings().lock);
  EXPECT_EQ(state::load_settings().lock_after_minutes, 5u);
}

TEST_F(Vault, DropsAPlainKeyOnlyWhenTheSealedOneLiesBesideIt) {
  store(vault::kVaultKeyItem, 32);
  // With no sealed key beside it, the plain one is the last copy; dropping it would leave
  // everything sealed under it closed for good.
  vault::drop_stale_plain_key();
  EXPECT_EQ(vault::keychain_exists(vault::kVaultKeyItem), vault::KeychainPresence::present);
  store(vault::kVaultKeyLockedItem, 80);
  vault::drop_stale_plain_key();
  EXPECT_EQ(vault::keychain_exists(vault::kVaultKeyItem), vault::KeychainPresence::absent);
  EXPECT_EQ(vault::keychain_exists(vault::kVaultKeyLockedItem), vault::KeychainPresence::present);
}

// Needs no fixture, as the answer depends on neither keys nor settings. run_task drives the task
// to its result, and an empty, a plain and a non-ASCII reason are refused alike.
TEST(ConfirmUser, IsAlwaysDenied) {
  for (std::string reason : {"", "delete everything", "\xF0\x9F\x94\x92"}) {
    auto answer = test::run_task(vault::confirm_user(reason));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "denied");
  }
}

}  // namespace
