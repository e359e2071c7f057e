// Keeps the web view's crash-report entry blocked, so its crash handler can write nothing there.
#pragma once

#include <filesystem>

namespace shell {

// Makes "EBWebView/Crashpad" in the profile folder an empty regular file, where the engine would
// expect a folder: whatever else stands there (a folder, a link, a file with content) is deleted first.
// Answers whether the entry is blocked at the end.
bool ensure_crashpad_blocked(const std::filesystem::path& profile_folder);

}  // namespace shell
