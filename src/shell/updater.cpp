#include "shell/updater.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async_mutex.h"
#include "base/file.h"
#include "base/runtime.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "platform/installer_launch.h"
#include "platform/job.h"
#include "platform/process.h"
#include "shell/context.h"
#include "shell/crash_sweeper_child.h"
#include "state/page_events.h"
#include "state/settings.h"

namespace shell {
namespace {

// The time between the end of one background check and the start of the next.
constexpr std::chrono::seconds kBackgroundInterval{21'600};

// Held across the awaits of a whole check, which a std::mutex does not allow when a coroutine may
// resume on another thread. A second caller waits, then finds the update that the first one stored
// instead of downloading it again.
base::AsyncMutex UPDATE_CHECK_LOCK;

// The three slots are each taken only for a copy, a take or a store, never while another is held.
std::mutex held_update_mutex;
// Holds at most one update, and is empty while an install attempt has it out.
std::optional<HeldUpdate> HELD_UPDATE;

std::mutex update_app_handle_mutex;
host::App* UPDATE_APP_HANDLE = nullptr;

std::mutex update_floor_mutex;
std::optional<services::VersionTriple> UPDATE_FLOOR;

const std::vector<std::string> kInstallerSwitches = {"/P", "/UPDATE", "/R"};

host::App* update_app_handle() {
  std::lock_guard lock(update_app_handle_mutex);
  return UPDATE_APP_HANDLE;
}

// Returns a copy, since a reference into the slot would outlive the lock.
std::optional<std::string> held_version() {
  std::lock_guard lock(held_update_mutex);
  if (!HELD_UPDATE) return std::nullopt;
  return HELD_UPDATE->record.version;
}

UpdateStatus answer(std::string state, std::string version = {}) {
  return UpdateStatus{.state = std::move(state), .version = std::move(version), .can_install = can_install()};
}

std::optional<std::string> read_system_version_file() {
  auto text = base::read_file(std::filesystem::path(kSystemVersionFile));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Steps after the lock: everything that may need the network.
asio::awaitable<UpdateStatus> check_while_locked() {
  if (auto version = held_version()) co_return answer("ready", std::move(*version));
  if (update_app_handle() == nullptr) co_return answer("error");

  const state::Settings settings = state::load_settings();
  const std::string endpoint = update_manifest_url(update_channel(settings.channel));
  if (!base::parse_url(endpoint)) co_return answer("error");
  auto checker =
      services::make_update_checker(endpoint, updater_config().pubkey, std::string(deployment::kVersion));
  if (!checker) co_return answer("error");

  auto offered = co_await services::check_for_update(*checker);
  if (!offered) co_return answer("error");
  if (!offered->has_value()) co_return answer("none");
  services::UpdateRecord record = std::move(**offered);

  const bool system_ok = system_version_allows(record.manifest, read_system_version_file());
  if (!system_ok) co_return answer("none");

  auto installer = co_await services::download_update(*checker, record);
  if (!installer) co_return answer("error");

  // The proof on disk; its staged copy is dropped again at once (file deleted, folder removed).
  const std::optional<services::VersionTriple> floor = update_floor_value();
  auto proven = co_await base::run_blocking([&] {
    return services::stage_and_verify_installer(record.download_url, record.current_version, floor,
                                                *installer)
        .has_value();
  });
  if (!proven) co_return answer("error");

  std::string version = record.version;
  hold_update(HeldUpdate{.record = std::move(record), .installer = std::move(*installer)});
  co_return answer("ready", std::move(version));
}

// Ends the shell once its installer runs: the job's processes end and the crash sweeper learns that this
// exit is orderly. The event loop does not run again and no window geometry is saved.
[[noreturn]] void end_shell_for_installer() {
  platform::end_job();
  announce_orderly_exit();
  // _Exit runs no destructors or exit handlers and need not flush open streams, so buffered output
  // is written here by hand.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

base::Json update_status_object(const UpdateStatus& status) {
  base::Json object = base::Json::object();
  object["state"] = status.state;
  object["version"] = status.version;
  object["canInstall"] = status.can_install;
  return object;
}

std::string write_update_status(const UpdateStatus& status) {
  return base::to_json_text(update_status_object(status));
}

void set_update_app_handle(host::App& app) {
  std::lock_guard lock(update_app_handle_mutex);
  UPDATE_APP_HANDLE = &app;
}

void hold_update(HeldUpdate update) {
  std::lock_guard lock(held_update_mutex);
  HELD_UPDATE = std::move(update);
}

// Emptying the slot under the lock means that, of two callers at once, only one gets the update
// and the other finds nothing.
std::optional<HeldUpdate> take_held_update() {
  std::lock_guard lock(held_update_mutex);
  return std::exchange(HELD_UPDATE, std::nullopt);
}

std::optional<services::VersionTriple> update_floor_value() {
  std::lock_guard lock(update_floor_mutex);
  return UPDATE_FLOOR;
}

#ifdef BRIMLA_TESTING
void reset_update_state_for_testing() {
  (void)take_held_update();
  {
    std::lock_guard lock(update_floor_mutex);
    UPDATE_FLOOR.reset();
  }
  std::lock_guard lock(update_app_handle_mutex);
  UPDATE_APP_HANDLE = nullptr;
}
#endif

// macOS may run a quarantined app from a randomised read-only location whose path has this folder.
// Both slashes must match, so an app merely named "AppTranslocation.app" still counts as
// installable.
bool can_install_from(std::string_view executable_path) {
  return executable_path.find("/AppTranslocation/") == std::string_view::npos;
}

// An unknown executable path counts as installable.
bool can_install() {
  auto path = platform::current_executable_path();
  return !path || can_install_from(path->string());
}

std::string_view update_channel(std::string_view stored_channel) {
  return stored_channel == "beta" ? "beta" : "stable";
}

// For "beta" the path is "/win/beta/latest.json" on the download server.
std::string update_manifest_url(std::string_view channel) {
  return services::download_server_origin() + "/win/" + std::string(channel) + "/latest.json";
}

// Refuses only when both versions can be read and the system's is lower: a minimum of "14.2.0" on
// "14.1.0" gives false. A missing, mistyped or unreadable value on either side allows the update.
bool system_version_allows(const base::Json& manifest,
                           const std::optional<std::string>& system_version_plist) {
  if (!manifest.is_object()) return true;
  auto minimum = manifest.find("minimumSystemVersion");
  if (minimum == manifest.end() || !minimum->is_string() || !system_version_plist) return true;
  auto system_text = services::plist_product_version(*system_version_plist);
  if (!system_text) return true;
  auto required = services::parse_version(minimum->get_ref<const std::string&>());
  auto system = services::parse_version(*system_text);
  return !required || !system || *system >= *required;
}

asio::awaitable<UpdateStatus> check_and_download_update() {
  // The guard lives in the coroutine frame, so the lock stays held until the check has finished,
  // whichever way it ends.
  base::AsyncMutex::Guard guard = co_await UPDATE_CHECK_LOCK.lock();
  UpdateStatus status = co_await check_while_locked();
  co_return status;
}

// Repeats staging and proof from the bytes in memory, because the copy made during the check is
// gone and the floor may have risen since. The caller must keep the returned object while the
// installer needs its file; dropping it deletes file and folder.
std::expected<services::StagedInstaller, std::string> start_update_installer(const HeldUpdate& update) {
  auto staged = services::stage_and_verify_installer(
      update.record.download_url, update.record.current_version, update_floor_value(), update.installer);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (!platform::start_installer(staged->installer_path(), kInstallerSwitches)) {
    return std::unexpected("could not start the installer");
  }
  return staged;
}

// Returns only on failure, with the reason; on success the process ends inside the call.
std::string launch_installer(const HeldUpdate& update) {
  auto started = start_update_installer(update);
  if (!started) return std::move(started.error());
  // The staged installer is never dropped on this path: its file and folder stay for the installer,
  // held open until the process ends.
  end_shell_for_installer();
}

asio::awaitable<std::string> update_check() {
  UpdateStatus status = co_await check_and_download_update();
  co_return write_update_status(status);
}

// Looks only at the slot and does not take the check lock, so it does not wait for a running
// check. "none" therefore also covers a check that is unfinished or failed.
std::string update_status() {
  auto version = held_version();
  return write_update_status(version ? answer("ready", std::move(*version)) : answer("none"));
}

asio::awaitable<std::expected<void, std::string>> update_install() {
  auto result = co_await update_install(can_install(), launch_installer);
  co_return result;
}

asio::awaitable<std::expected<void, std::string>> update_install(bool allowed, InstallerLaunch launch) {
  // Tested before the take, so a refusal leaves the update in its slot.
  if (!allowed) co_return std::unexpected("translocated");
  std::optional<HeldUpdate> update = take_held_update();
  if (!update) co_return std::unexpected("no update");
  // Staging and the proof read and hash the whole installer: off the task workers.
  std::string failure = co_await base::run_blocking([&] { return launch(*update); });
  // With launch_installer this line is reached only after a failure. Putting the update back lets
  // the user try again without another download.
  hold_update(std::move(*update));
  co_return std::unexpected("install failed: " + failure);
}

// The floor only rises: "1.4.0" after "1.6.0" leaves 1.6.0, and a text that does not parse changes
// nothing. Comparison and store share one lock, so a lower version cannot overwrite a higher one
// set in between.
void update_floor(std::string_view version) {
  auto triple = services::parse_version(version);
  if (!triple) return;
  std::lock_guard lock(update_floor_mutex);
  if (!UPDATE_FLOOR || *UPDATE_FLOOR < *triple) UPDATE_FLOOR = *triple;
}

asio::awaitable<void> background_update_pass() {
  UpdateStatus status = co_await check_and_download_update();
  if (status.state != "ready") co_return;
  base::Json detail = base::Json::object();
  detail["type"] = "update-ready";
  detail["version"] = status.version;
  detail["canInstall"] = status.can_install;
  state::dispatch_page_event(std::move(detail));
}

asio::awaitable<void> background_update_check() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    co_await background_update_pass();
    // Armed only after the pass has ended, so passes of this loop cannot overlap; 21,600 seconds
    // are six hours.
    timer.expires_after(kBackgroundInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> menu_check_for_updates() {
  UpdateStatus status = co_await check_and_download_update();
  base::Json detail = base::Json::object();
  detail["type"] = "update-checked";
  detail["result"] = update_status_object(status);
  state::dispatch_page_event(std::move(detail));
}

void install_update_on_quit() {
  install_update_on_quit(state::load_settings().install_on_quit && can_install(), launch_installer);
}

// The install flag is tested before the slot is emptied. With launch_installer a successful launch
// does not return, so the rest of the caller's quit sequence runs only when nothing was installed.
void install_update_on_quit(bool install, const InstallerLaunch& launch) {
  if (!install) return;
  std::optional<HeldUpdate> update = take_held_update();
  if (!update) return;
  // A failed launch at quit time is dropped, update and all: the exit goes on.
  (void)launch(*update);
}

}  // namespace shell
