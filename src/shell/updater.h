// Keeping the program current: checks of the download server (in the background every six hours, from
// the menu and from the page), the proven installer held in memory, and its installation on request or
// at quit time.
//
// One check runs at a time (UPDATE_CHECK_LOCK, held across the network and disk work). A proven update
// is held in memory only (HELD_UPDATE): later checks answer it without a request, an install takes it
// out, and a failed launch puts it back. The version floor (UPDATE_FLOOR) only rises.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/json.h"
#include "host/app.h"
#include "services/update_checker.h"
#include "services/win_update.h"

namespace shell {

// The answer of `update_check` and `update_status`.
struct UpdateStatus {
  std::string state;    // "ready", "none" or "error"
  std::string version;  // the held version when "ready", else ""
  bool can_install = true;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// {"state":…,"version":…,"canInstall":…}
base::Json update_status_object(const UpdateStatus& status);
std::string write_update_status(const UpdateStatus& status);

// A proven update: the checker's record and the installer's bytes.
struct HeldUpdate {
  services::UpdateRecord record;
  std::vector<std::uint8_t> installer;
};

// UPDATE_APP_HANDLE: set-up stores the application handle here before it starts the background task;
// checks answer "error" while it is empty.
void set_update_app_handle(host::App& app);

// HELD_UPDATE: a store replaces what was held; a take leaves the slot empty.
void hold_update(HeldUpdate update);
std::optional<HeldUpdate> take_held_update();

// A copy of UPDATE_FLOOR.
std::optional<services::VersionTriple> update_floor_value();

#ifdef BRIMLA_TESTING
// Empties HELD_UPDATE, UPDATE_FLOOR and UPDATE_APP_HANDLE, so that each test starts as a new process.
void reset_update_state_for_testing();
#endif

// Updates may be installed unless the running executable lies under "/AppTranslocation/".
bool can_install_from(std::string_view executable_path);
bool can_install();

// "beta" when the stored channel is exactly "beta", else "stable".
std::string_view update_channel(std::string_view stored_channel);
// The download server's origin + "/win/" + channel + "/latest.json".
std::string update_manifest_url(std::string_view channel);

// Where the operating system's version is read for a release's "minimumSystemVersion".
inline constexpr std::string_view kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";
// False only when the manifest's "minimumSystemVersion" is a text, the system's version could be read
// from `system_version_plist` (its text, when the file could be read) and both read as version triples
// with the system's the lower.
bool system_version_allows(const base::Json& manifest,
                           const std::optional<std::string>& system_version_plist);

// One check: the held update when there is one, else the channel's manifest, the download, its
// signature and the proof on disk. Waits while another check runs. Never fails: failures are "error".
asio::awaitable<UpdateStatus> check_and_download_update();

// Starts the installer of `update` outside the job with the switches "/P /UPDATE /R" after proving the
// bytes once more in a new staging folder. The answer holds the staged installer, which must stay alive
// (held open) while the installer runs; or the staging's failure text, or "could not start the installer".
std::expected<services::StagedInstaller, std::string> start_update_installer(const HeldUpdate& update);

// Starts the installer and ends the shell process with code 0; comes back only with the failure's text.
using InstallerLaunch = std::function<std::string(const HeldUpdate&)>;
std::string launch_installer(const HeldUpdate& update);

// The command bodies.
asio::awaitable<std::string> update_check();
std::string update_status();
// Never answers when the installer starts: the process ends. Otherwise "translocated", "no update" or
// "install failed: " and the launch's failure; a failed launch puts the update back.
asio::awaitable<std::expected<void, std::string>> update_install();
asio::awaitable<std::expected<void, std::string>> update_install(bool allowed, InstallerLaunch launch);
// Raises UPDATE_FLOOR to the version when it reads and is higher; anything else changes nothing.
void update_floor(std::string_view version);

// One pass of the background task: a check, and the page event "update-ready" when it is "ready".
asio::awaitable<void> background_update_pass();
// The background task: a pass as soon as it starts, then one every six hours counted from the end of the
// previous one; never ends.
asio::awaitable<void> background_update_check();

// The menu's check: one check, then the page event "update-checked" with its result, whatever it is.
asio::awaitable<void> menu_check_for_updates();

// The install at quit time: when `install` (the setting `installOnQuit` read anew and canInstall), takes
// the held update out and launches it. Failures are silent and the update is dropped; when the launch
// succeeds the process ends there.
void install_update_on_quit();
void install_update_on_quit(bool install, const InstallerLaunch& launch);

}  // namespace shell
