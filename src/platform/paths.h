// Known folders, in the terms the shell uses for them.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The user's home folder ($HOME, else the password database).
std::optional<std::filesystem::path> home_dir();
// The per-user roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// The per-user local application-data folder (and the value of the LOCALAPPDATA variable):
// $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// The user's data folder of the desktop (where desktop entries live): $XDG_DATA_HOME, else
// ~/.local/share.
std::optional<std::filesystem::path> data_home();
// The Downloads folder: XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads.
std::optional<std::filesystem::path> downloads_dir();
// The temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The per-user runtime folder: $XDG_RUNTIME_DIR when it is set and absolute.
std::optional<std::filesystem::path> runtime_dir();
// The machine-wide application-data folder shared by all users: /var/lib, the place for state that
// programs keep for the whole machine. Test builds take $BRIMLA_TEST_PROGRAM_DATA instead when it is
// set and absolute, so that tests can work in temporary folders; release builds read no variable.
std::filesystem::path program_data_root();

}  // namespace platform
