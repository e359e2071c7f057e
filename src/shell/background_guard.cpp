#include "shell/background_guard.h"

#include <cstdio>

#include "shell/crash_sweeper.h"

namespace shell {

bool ensure_crashpad_blocked(const std::filesystem::path& profile_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = profile_folder / "EBWebView";
  fs::create_directories(folder, ec);
  if (ec) return false;
  fs::path entry = folder / "Crashpad";
  fs::file_status status = fs::symlink_status(entry, ec);
  if (!ec && fs::is_regular_file(status)) {
    auto size = fs::file_size(entry, ec);
    if (!ec && size == 0) return true;
  }
  if (!ec && fs::exists(status) && !delete_tree(entry)) return false;
  // "x": created as a new file, failing when the name exists (someone raced us to it).
  std::FILE* file = std::fopen(entry.c_str(), "wx");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace shell
