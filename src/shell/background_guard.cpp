#include "shell/background_guard.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/file.h"
#include "base/runtime.h"
#include "base/signal_stack.h"
#include "shell/crash_sweeper.h"
#include "shell/window_state.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "vault/hardening_flags.h"
#include "vault/vault.h"
#include "vault/vault_lock.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kGuardInterval = std::chrono::seconds(30);

std::atomic<SleepWatchCallback> SLEEP_WATCH_CALLBACK{nullptr};

fs::path crashpad_entry(const fs::path& profile_folder) {
  return profile_folder / "EBWebView" / "Crashpad";
}

}  // namespace

bool crashpad_entry_blocked(const fs::path& profile_folder) {
  std::error_code ec;
  const fs::path entry = crashpad_entry(profile_folder);
  const fs::file_status status = fs::symlink_status(entry, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(entry, ec);
  return !ec && size == 0;
}

bool ensure_crashpad_blocked(const fs::path& profile_folder) {
  std::error_code ec;
  fs::path folder = profile_folder / "EBWebView";
  // The data folder holds the secret store and the hand-off file, the profile the page's stored data:
  // both are this user's alone, whatever the umask was when they were made.
  if (base::make_private_directory(profile_folder) || base::make_private_directory(folder)) return false;
  if (crashpad_entry_blocked(profile_folder)) return true;
  fs::path entry = crashpad_entry(profile_folder);
  fs::file_status status = fs::symlink_status(entry, ec);
  if (!ec && fs::exists(status) && !delete_tree(entry)) return false;
  // "x": created as a new file, failing when the name exists (someone raced us to it).
  std::FILE* file = std::fopen(entry.c_str(), "wx");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

std::chrono::milliseconds guard_interval() {
#if defined(BRIMLA_TESTING)
  if (const char* text = std::getenv("BRIMLA_TEST_GUARD_INTERVAL_MS"); text != nullptr) {
    const std::string_view value(text);
    unsigned ms = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (error == std::errc() && end == value.data() + value.size() && ms > 0)
      return std::chrono::milliseconds(ms);
  }
#endif
  return kGuardInterval;
}

bool idle_lock_due(bool lock_is_enabled, std::uint32_t lock_after_minutes, bool unlocked,
                   const std::optional<platform::InputTicks>& ticks) {
  if (!lock_is_enabled || lock_after_minutes == 0 || !unlocked) return false;
  const double idle = ticks ? platform::idle_seconds(*ticks) : 0.0;
  return idle >= static_cast<double>(lock_after_minutes) * 60.0;
}

void idle_lock_step() {
  const state::Settings settings = state::load_settings();
  const bool enabled = vault::lock_enabled();
  const bool unlocked = vault::vault_unlocked();
  // The display is asked only when the lock could be due.
  if (!enabled || settings.lock_after_minutes == 0 || !unlocked) return;
  if (idle_lock_due(enabled, settings.lock_after_minutes, unlocked, platform::last_input_ticks()))
    vault::vault_lock();
}

void crash_report_guard_step(const std::optional<fs::path>& profile_folder) {
  // Without the local data folder there is no profile to check: not blocked, and nothing to wipe.
  if (!profile_folder) return vault::crash_reports_blocked_flag.set(vault::FlagState::failed);
  if (crashpad_entry_blocked(*profile_folder))
    return vault::crash_reports_blocked_flag.set(vault::FlagState::in_place);
  // The engine may have written a report that holds decrypted data: the key goes, whether or not the lock
  // is on, and the page reloads. The gate keeps refusing the key until a later tick finds the entry blocked.
  vault::crash_reports_blocked_flag.set(vault::FlagState::failed);
  vault::wipe_vault_key_and_reload();
  (void)ensure_crashpad_blocked(*profile_folder);
}

void window_state_step() {
  // The window answers its geometry on the UI thread only; the save itself writes only on a change.
  if (host::App* app = state::app_handle()) {
    app->post([] {
      if (host::Window* main = state::main_window()) save_window_state(*main);
    });
  }
}

void background_guard_tick() {
  idle_lock_step();
  crash_report_guard_step(state::local_data_dir());
  window_state_step();
}

asio::awaitable<void> background_guard_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(guard_interval());
    co_await timer.async_wait(asio::use_awaitable);
    co_await base::run_blocking([] { background_guard_tick(); });
  }
}

void set_sleep_watch_callback(SleepWatchCallback callback) {
  SLEEP_WATCH_CALLBACK.exchange(callback);
}

void sleep_watch_thread() {
  base::install_thread_signal_stack();
  platform::run_session_watch(
      [](bool watching) {
        vault::lock_watch_flag.set(watching ? vault::FlagState::in_place : vault::FlagState::failed);
      },
      [](platform::SessionNotice notice) {
        // A suspend may be reported more than once; locking again is harmless.
        if (SleepWatchCallback callback = SLEEP_WATCH_CALLBACK.load()) callback(notice);
      });
}

void start_sleep_watch() {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(sleep_watch_thread).detach(); });
}

}  // namespace shell
