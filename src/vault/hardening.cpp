#include "vault/hardening.h"

#include "platform/fatal.h"
#include "state/crash_sweeper_slot.h"
#include "vault/hardening_flags.h"

namespace vault {
namespace {

bool crash_sweeper_running() {
  // The slot's mutex is held only for this look.
  return state::lock_crash_sweeper_child().running();
}

}  // namespace

std::expected<void, std::string_view> check_hardening() {
  // Another component may have put its own handler in place since the last run; ours goes back, and the
  // call counts the replacement itself. This step never fails the gate.
  (void)platform::reinstall_fatal_routes();

  if (!crash_sweeper_running()) return std::unexpected(kCrashSweeperNotRunning);
  // Not yet set passes here: the environment may still be on its way.
  if (webview_environment_flag.get() == FlagState::failed) return std::unexpected(kWebviewEnvironmentFailed);
  if (webview_hardened_flag.get() != FlagState::in_place) return std::unexpected(kWebviewNotHardened);
  if (lock_watch_flag.get() != FlagState::in_place) return std::unexpected(kLockWatchUnavailable);
  if (browser_job_flag.get() != FlagState::in_place) return std::unexpected(kBrowserJobUnavailable);
  if (crash_reports_blocked_flag.get() != FlagState::in_place)
    return std::unexpected(kCrashReportsNotBlocked);
  return {};
}

}  // namespace vault
