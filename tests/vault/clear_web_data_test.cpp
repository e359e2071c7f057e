#include "vault/clear_web_data.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/fork_probe.h"
#include "support/isolated_user.h"
#include "support/run_task.h"
#include "vault/keychain.h"

namespace {

using namespace std::chrono_literals;
using Clearing = test::FakeWindow::Clearing;

TEST(ClearWebData, RefusesWhileEitherVaultItemExists) {
  for (std::string_view item : {vault::kVaultKeyItem, vault::kVaultKeyLockedItem}) {
    test::IsolatedUser user;
    test::FakeApp& app = test::recorded_fake_app();
    app.run_posts_at_once = true;
    test::FakeWindow window;
    app.windows.push_back(&window);
    ASSERT_TRUE(vault::keychain_set(item, std::string(32, 'k')));
    auto answer = test::run_task(vault::vault_clear_web_data(&window));
    ASSERT_FALSE(answer.has_value()) << item;
    EXPECT_EQ(answer.error(), vault::kVaultNotErased) << item;
    EXPECT_EQ(window.clear_requests, 0) << item;
  }
}

// Without a local data folder the store cannot say the vault items are gone, so nothing is cleared.
void clear_without_a_local_data_folder() {
  test::require_in_child(test::become_user_without_folders(), "could not become a user without folders");
  test::require_in_child(vault::keychain_exists(vault::kVaultKeyItem) == vault::KeychainPresence::unusable,
                         "the store is still usable");
  test::FakeApp& app = test::recorded_fake_app();
  app.run_posts_at_once = true;
  test::FakeWindow window;
  app.windows.push_back(&window);
  auto answer = test::run_task(vault::vault_clear_web_data(&window));
  test::require_in_child(!answer && answer.error() == vault::kVaultNotErased,
                         "the answer is not vault_not_erased");
  test::require_in_child(window.clear_requests == 0, "the engine was asked to clear");
  std::_Exit(0);
}

TEST(ClearWebData, RefusesWhenTheStoreIsUnusable) {
  EXPECT_EXIT(clear_without_a_local_data_folder(), testing::ExitedWithCode(0), "^$");
}

TEST(ClearWebData, AnswersOnlyWhatTheEngineReportedComplete) {
  test::IsolatedUser user;
  test::FakeApp& app = test::recorded_fake_app();
  app.run_posts_at_once = true;
  test::FakeWindow window;
  app.windows.push_back(&window);

  EXPECT_TRUE(test::run_task(vault::vault_clear_web_data(&window)));
  EXPECT_EQ(window.clear_requests, 1);

  window.clearing = Clearing::fail;
  EXPECT_EQ(test::run_task(vault::vault_clear_web_data(&window)).error(), vault::kClearFailed);

  // A request dropped without an answer closes the channel: no waiting for the time limit.
  window.clearing = Clearing::drop;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(vault::clear_web_storage_job(app, window, 20s).error(), vault::kClearFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The engine finishes after the wait: the job has answered already, and the late answer lands in a channel
// that is still alive (the sanitizer build would catch anything left dangling).
TEST(ClearWebData, ALateAnswerAfterTheTimeLimitGoesNowhere) {
  test::FakeApp& app = test::recorded_fake_app();
  app.run_posts_at_once = true;
  test::FakeWindow window;
  window.clearing = Clearing::keep;
  EXPECT_EQ(vault::clear_web_storage_job(app, window, 50ms).error(), vault::kClearFailed);
  ASSERT_TRUE(window.kept_clearing);
  window.kept_clearing(true);
  window.kept_clearing = nullptr;
}

}  // namespace
