// The background guard and the sleep watch: they keep the vault key out of memory when nobody is
// watching, and keep the web view's crash handler from writing anything that could hold decrypted data.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "platform/idle.h"
#include "platform/session_watch.h"

namespace shell {

// Makes "EBWebView/Crashpad" in the profile folder an empty regular file, where the engine would
// expect a folder: whatever else stands there (a folder, a link, a file with content) is deleted first.
// Answers whether the entry is blocked at the end.
bool ensure_crashpad_blocked(const std::filesystem::path& profile_folder);

// Whether "EBWebView/Crashpad" in the profile folder is an empty regular file (links are not followed).
bool crashpad_entry_blocked(const std::filesystem::path& profile_folder);

// The time between two guard ticks: 30 seconds. Test builds take BRIMLA_TEST_GUARD_INTERVAL_MS instead
// when it is set, so that a test need not wait.
std::chrono::milliseconds guard_interval();

// Whether the idle lock is due: the lock is on, an idle limit is set, the vault is unlocked, and the time
// since the last input (none when the display cannot tell, which counts as no idle time) reaches the limit.
bool idle_lock_due(bool lock_is_enabled, std::uint32_t lock_after_minutes, bool unlocked,
                   const std::optional<platform::InputTicks>& ticks);

// The three steps of one tick, in order.
void idle_lock_step();
// Checks the crash-report entry of `profile_folder` (nothing: the local data folder is unknown) and
// publishes the result; an entry that is not blocked wipes the key, reloads the page and is blocked again.
void crash_report_guard_step(const std::optional<std::filesystem::path>& profile_folder);
void window_state_step();

// One tick of the guard.
void background_guard_tick();

// The guard task's body: every guard_interval(), one tick; never ends. The ticks run on the blocking
// pool, since they may wait behind a vault job.
asio::awaitable<void> background_guard_loop();

// The function the sleep watch calls on each notice, or nothing. Set-up fills it.
using SleepWatchCallback = void (*)(platform::SessionNotice);
void set_sleep_watch_callback(SleepWatchCallback callback);

// The sleep watch's thread body: subscribes to the system's notices, publishes the lock-watch status,
// and passes every notice to the callback until the watch ends.
void sleep_watch_thread();
// Starts the sleep watch on a thread of its own (once; later calls do nothing).
void start_sleep_watch();

}  // namespace shell
