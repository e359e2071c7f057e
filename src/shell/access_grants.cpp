/*
 * Decides which calls a page may make, refusing a name unless it stands in one compile-time table.
 * is_allowed compares the window label and the page origin first, then has is_granted search the
 * table, which granted_commands exposes as a view. Nothing here changes at run time, so the checks
 * need no lock.
 */
#include "shell/access_grants.h"

#include <algorithm>
#include <array>

#include "deployment_settings.h"

namespace shell {
namespace {

// Keep this in byte order, where "_" sorts before lower-case letters: "app_set_settings" precedes
// "app_settings" because "_" (0x5F) is below "t" (0x74).
constexpr auto kGranted = std::to_array<std::string_view>({
    "app_info",
    "app_set_settings",
    "app_settings",
    "confirm_user",
    "dictation_start",
    "dictation_stop",
    "frame_appearance",
    "google_drive_connect",
    "google_drive_disconnect",
    "google_drive_download",
    "google_drive_pick",
    "google_drive_status",
    "install_access_token",
    "install_forget",
    "install_status",
    "menu_sidebar",
    "microsoft_check_link",
    "microsoft_connect",
    "microsoft_disconnect",
    "microsoft_download",
    "microsoft_download_link",
    "microsoft_list",
    "microsoft_profile",
    "microsoft_status",
    "notify",
    "notify_permission",
    "notify_status",
    "open_external",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "read_pdf",
    "read_text",
    "reminders_cancel",
    "reminders_clear_delivered",
    "reminders_pending",
    "reminders_schedule",
    "reminders_setup",
    "reminders_take_responses",
    "save_download",
    "session_access_token",
    "session_sign_in",
    "session_sign_out",
    "session_status",
    "update_check",
    "update_floor",
    "update_install",
    "update_status",
    "vault_clear_web_data",
    "vault_erase",
    "vault_lock",
    "vault_open",
    "vault_seal",
    "vault_set_lock",
    "vault_status",
    "vault_unlock",
});

// 53 shell commands plus 4 event operations; adding or removing a name stops the build until this
// count is changed too.
static_assert(kGranted.size() == 53 + 4);
// The binary search in is_granted could miss names in an unsorted table, so a misplaced or
// repeated name fails the build.
static_assert(std::is_sorted(kGranted.begin(), kGranted.end()) &&
              std::adjacent_find(kGranted.begin(), kGranted.end()) == kGranted.end());

// Every rule of the grants has the same window pattern.
constexpr std::string_view kMainWindow = "main";

}  // namespace

std::span<const std::string_view> granted_commands() {
  return kGranted;
}

bool is_granted(std::string_view command) {
  return std::binary_search(kGranted.begin(), kGranted.end(), command);
}

bool is_allowed(std::string_view command, std::string_view window_label, std::string_view origin) {
  return window_label == kMainWindow && origin == deployment::kPageOrigin && is_granted(command);
}

}  // namespace shell
