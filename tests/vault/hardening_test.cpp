/*
 * Drives the gate that decides whether the vault key may be used, by breaking the state that an
 * open test gate has set up and comparing the answer. The table checks the order of the
 * conditions, and the later tests cover an empty sweeper slot and a replaced signal handler.
 * Flags, slot and handler belong to the whole process, so each case starts from a new gate.
 */
#include "vault/hardening.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/fatal.h"
#include "state/crash_sweeper_slot.h"
#include "support/vault_gate.h"
#include "vault/hardening_flags.h"

namespace {

using vault::FlagState;

// Each row breaks some conditions at once; the gate answers the first in its order.
TEST(HardeningGate, AnswersTheFirstFailingConditionInOrder) {
  struct Case {
    const char* what;
    bool sweeper_dead;
    FlagState environment, hardened, lock_watch, browser_job, crash_reports;
    std::string_view expected;
  };
  constexpr auto in = FlagState::in_place, unset = FlagState::unset, failed = FlagState::failed;
  // A row leaves conditions after the expected one failed or unset where the order matters: with
  // the view unset and lock watch, job and reports failed, the answer must still be the view's.
  // Unset passes for the environment alone.
  const Case cases[] = {
      {"all in place", false, in, in, in, in, in, {}},
      {"environment not yet set passes", false, unset, in, in, in, in, {}},
      {"sweeper dead, everything else failed too", true, failed, failed, failed, failed, failed,
       vault::kCrashSweeperNotRunning},
      {"environment failed", false, failed, unset, unset, unset, unset, vault::kWebviewEnvironmentFailed},
      {"view not hardened yet", false, unset, unset, failed, failed, failed, vault::kWebviewNotHardened},
      {"view hardening failed", false, in, failed, in, in, in, vault::kWebviewNotHardened},
      {"lock watch not yet known", false, in, in, unset, failed, failed, vault::kLockWatchUnavailable},
      {"lock watch failed", false, in, in, failed, in, in, vault::kLockWatchUnavailable},
      {"browser job missing", false, in, in, in, unset, failed, vault::kBrowserJobUnavailable},
      {"browser job failed", false, in, in, in, failed, in, vault::kBrowserJobUnavailable},
      {"crash reports not yet known", false, in, in, in, in, unset, vault::kCrashReportsNotBlocked},
      {"crash reports not blocked", false, in, in, in, in, failed, vault::kCrashReportsNotBlocked},
  };
  for (const Case& c : cases) {
    // Built before the flags are set, because its constructor puts all five in place and would
    // overwrite the row's values.
    test::OpenGate gate;
    if (c.sweeper_dead) gate.kill_sweeper();
    vault::webview_environment_flag.set(c.environment);
    vault::webview_hardened_flag.set(c.hardened);
    vault::lock_watch_flag.set(c.lock_watch);
    vault::browser_job_flag.set(c.browser_job);
    vault::crash_reports_blocked_flag.set(c.crash_reports);
    auto answer = vault::check_hardening();
    if (c.expected.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.what << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer.has_value()) << c.what;
      EXPECT_EQ(answer.error(), c.expected) << c.what;
    }
  }
}

TEST(HardeningGate, RefusesWithoutAnyCrashSweeperChild) {
  test::OpenGate gate;
  // An empty slot must give the same answer as the dead child of the table.
  state::lock_crash_sweeper_child().set(std::nullopt);
  EXPECT_EQ(vault::check_hardening().error(), vault::kCrashSweeperNotRunning);
}

TEST(HardeningGate, PutsAReplacedFatalRouteBackAndCountsItOnce) {
  platform::install_fatal_routes();
  test::OpenGate gate;
  ASSERT_TRUE(vault::check_hardening());
  // The counter belongs to the process and may not be zero here, so the test compares differences.
  const auto before = platform::crash_filter_replaced();
  // Takes the route away behind the gate's back; the next check still passes, but it restores the
  // route and raises the count by one.
  std::signal(SIGBUS, SIG_DFL);
  EXPECT_TRUE(vault::check_hardening());
  EXPECT_EQ(platform::crash_filter_replaced(), before + 1);
  // Back in place: the next run finds nothing to count.
  EXPECT_TRUE(vault::check_hardening());
  EXPECT_EQ(platform::crash_filter_replaced(), before + 1);
}

}  // namespace
