// The hardening gate: the vault key is released only while the process is in its protected shape.
#pragma once

#include <expected>
#include <string_view>

namespace vault {

// The gate's refusals, in the order they are tested.
inline constexpr std::string_view kCrashSweeperNotRunning = "crash_sweeper_not_running";
inline constexpr std::string_view kWebviewEnvironmentFailed = "webview_environment_failed";
inline constexpr std::string_view kWebviewNotHardened = "webview_not_hardened";
inline constexpr std::string_view kLockWatchUnavailable = "lock_watch_unavailable";
inline constexpr std::string_view kBrowserJobUnavailable = "browser_job_unavailable";
inline constexpr std::string_view kCrashReportsNotBlocked = "crash_reports_not_blocked";

// Puts the fatal-failure routes back (counting a replaced one), then answers the first condition that
// fails, or nothing. Changes nothing else and repairs nothing: a later call tests again. Any thread.
std::expected<void, std::string_view> check_hardening();

}  // namespace vault
