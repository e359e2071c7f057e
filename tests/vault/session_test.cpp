/*
 * Checks that the device session answers as signed out whatever its stored file holds, and that
 * the status writer gives JSON in a fixed key order with quotes in the account escaped.
 */
#include "vault/session.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/isolated_user.h"
#include "support/run_task.h"
#include "vault/keychain.h"

namespace {

namespace fs = std::filesystem;

// A session file put into the store by hand is never read and never deleted: every command keeps its
// signed-out answer, however often it is called.
TEST(DeviceSession, GivesTheFixedAnswersAndNeverTouchesTheStoredFile) {
  test::IsolatedUser user;
  const fs::path file = *vault::keychain_dir(vault::kVaultKeyItem) / "device-session.bin";
  test::write_text(file, "planted");
  // Taken after the planting; the time would show a rewrite even if the text stayed the same.
  const auto before = fs::last_write_time(file);

  // The second round asks again after a sign-in attempt and a sign-out, which must not change the
  // answers.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(vault::session_status(), R"({"signedIn":false,"account":""})");
    EXPECT_FALSE(vault::load_device_session());
    // Unset is a third state beside true and false, and none of them may yield a token.
    for (std::optional<bool> force :
         {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
      auto token = test::run_task(vault::session_access_token(force));
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error(), "signed_out");
    }
    auto sign_in = test::run_task(vault::session_sign_in());
    ASSERT_FALSE(sign_in.has_value());
    EXPECT_EQ(sign_in.error(), "sign-in failed");
    test::run_task(vault::session_sign_out());
  }
  EXPECT_EQ(test::read_text(file), "planted");
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST(DeviceSession, StatusWriterKeepsItsKeyOrder) {
  EXPECT_EQ(vault::write_session_status({true, "a\"b"}), R"({"signedIn":true,"account":"a\"b"})");
}

}  // namespace
