/*
 * Pins down which command names a page may call, and from which window and origin. The first test
 * compares the whole granted list with a sorted copy of the names written here, so a grant that is
 * added, dropped, doubled or out of order fails. The second sends near misses to the same check,
 * changing one of name, window and origin while the other two stay valid, so a refusal can be put
 * down to the part that changed.
 */
#include "shell/access_grants.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

constexpr std::string_view kOrigin = "brimla://localhost";

// A newly granted command needs its name here and a higher count in the assertion below. The order
// of this list does not matter, because the test sorts its own copy.
const char* const kCommands[] = {"app_info",
                                 "app_settings",
                                 "app_set_settings",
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
                                 "vault_unlock"};
const char* const kEventOperations[] = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                        "plugin:event|emit_to"};

TEST(AccessGrants, GrantExactlyTheCommandsAndTheEventOperations) {
  static_assert(std::size(kCommands) == 53);
  std::vector<std::string_view> expected(std::begin(kCommands), std::end(kCommands));
  expected.insert(expected.end(), std::begin(kEventOperations), std::end(kEventOperations));
  // Sorting goes by byte value, and the granted list must come in that same order. An underscore
  // sorts before the lowercase letters, so app_set_settings ends up ahead of app_settings, and the
  // plugin names land between open_external and read_pdf.
  std::sort(expected.begin(), expected.end());
  auto granted = granted_commands();
  EXPECT_EQ(std::vector<std::string_view>(granted.begin(), granted.end()), expected);
  // Ties the list to the check that decides a call: a name that is listed but refused would pass
  // the comparison above.
  for (auto name : expected) EXPECT_TRUE(is_allowed(name, "main", kOrigin)) << name;
}

TEST(AccessGrants, RefuseOtherNamesWindowsAndOrigins) {
  for (const char* name :
       {"Update_check", "UPDATE_CHECK", "update_check ", " update_check", "update-check",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:window|close", "plugin:webview|create_webview",
        "plugin:path|resolve_directory", "plugin:app|version", "plugin:event|Listen", "", "vault"}) {
    EXPECT_FALSE(is_allowed(name, "main", kOrigin)) << name;
  }
  // The length is given because a plain C string would end at the zero byte and equal the granted
  // name. With 13 bytes the view holds the 12 letters plus the zero, which must not match.
  EXPECT_FALSE(is_allowed(std::string_view("update_check\0", 13), "main", kOrigin));
  for (const char* window : {"Main", "main ", "", "settings", "mainx"}) {
    EXPECT_FALSE(is_allowed("update_check", window, kOrigin)) << window;
  }
  for (const char* origin :
       {"https://localhost", "brimla://localhost.evil", "null", "", "brimla://localhost/",
        "BRIMLA://localhost", "brimla://localhost:80", "http://localhost", "ipc://localhost"}) {
    EXPECT_FALSE(is_allowed("update_check", "main", origin)) << origin;
  }
}

}  // namespace
}  // namespace shell
