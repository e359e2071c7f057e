// Crash-report hygiene: a crash report of this program or of its web view could hold decrypted user data
// or key material, so every one that concerns it is deleted instead of kept or sent. The sweep and the
// purge run at every start; the crash-sweeper child runs them while the application runs and, after a
// crash, for 30 more seconds.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace shell {

// A folder in which the system's error reporting leaves report folders.
struct ReportFolder {
  std::filesystem::path path;
  // Shared by all users: only entries that belong to the current user are deleted.
  bool owner_check = false;
};

// The local memory dumps: LOCALAPPDATA/CrashDumps; nothing when LOCALAPPDATA is unknown.
std::optional<std::filesystem::path> crash_dumps_folder();
// The report folders to sweep, in the order they are swept: the two machine-wide ones, then the user's
// two under LOCALAPPDATA (when it is known).
std::vector<ReportFolder> report_folders();
// The web view's crash handler's folder: LOCALAPPDATA/<identifier>/EBWebView/Crashpad.
std::optional<std::filesystem::path> crashpad_folder();
// The subfolders of the crash handler's folder whose entries are deleted, in that order.
inline constexpr std::array<std::string_view, 5> kCrashpadSubfolders = {"reports", "pending", "new",
                                                                        "completed", "attachments"};

// The last component of the running executable's path, or nothing when it cannot be determined.
std::optional<std::string> current_exe_file_name();

struct DirectoryListing {
  // The folder, still open: work on the entries through it, so a folder swapped for a link meanwhile is
  // not followed.
  platform::Directory folder;
  // The full path of each entry.
  std::vector<std::filesystem::path> entries;
};
// Opens the folder itself (a link at the path, or anything that is not a folder, fails) and lists it.
std::optional<DirectoryListing> list_directory(const std::filesystem::path& path);

// Deletes the entry at `path` itself, a folder with everything in it; a link is deleted as a link and
// never followed. A regular file with a single link is overwritten with zeros and flushed first; a file
// with more names only loses this one. Answers whether the entry at `path` was deleted.
bool delete_tree(const std::filesystem::path& path);

// Deletes the entry `name` of `parent` with everything in it when it is a folder itself (not a link to
// one) that belongs to the current user; files are not overwritten. Answers whether it was deleted.
bool delete_own_folder(const platform::Directory& parent, const std::string& name);

// Deletes this executable's memory dumps and report folders. `file_name` is the executable's file name.
// Untargeted: every dump and report folder of the executable, whatever its age. Targeted: the dumps of
// process `pid` and the report folders written in the last 60 seconds.
void sweep_crash_reports(std::string_view file_name, bool targeted, std::uint32_t pid);

// Deletes the entries of the web view's crash-report subfolders; the entries directly in the crash
// handler's folder stay. Does nothing while that folder is missing or blocked (a file or a link).
void clear_crashpad_reports();

// The body of the crash-sweeper child: purges the web view's crash reports every 200 ms while the parent
// `parent_pid` runs and once when it ends; then sweeps the parent's reports once after an orderly exit,
// or for 30 seconds after a crash. Ends the process with exit code 0.
[[noreturn]] void crash_sweeper_main(std::uint32_t parent_pid);

}  // namespace shell
