/*
 * Finds per-user and machine folders from environment variables, with fallbacks for when these are
 * missing. Settings, data and download lookups end in a subfolder of the home folder, so they
 * return nothing only when no home can be found; the runtime folder has no fallback at all.
 * Nothing is cached, created or checked for existence, so a changed environment shows up on the
 * next call.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

// An environment value that names an absolute path; relative values are ignored, as the XDG rules say.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // The first-character test also covers an empty variable, which therefore counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> under_home(const char* relative) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / relative;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/Somewhere" from user-dirs.dirs.
std::optional<std::filesystem::path> user_dirs_download() {
  auto config = roaming_app_data();
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // With a home of /home/u, the line XDG_DOWNLOAD_DIR="$HOME/Stuff" gives /home/u/Stuff. No
    // other variable is expanded, and a value of another form is passed over so that a later line
    // may still match.
    if (value.starts_with("$HOME/")) return *home / value.substr(6);
    if (value == "$HOME") return *home;
    if (value.starts_with('/')) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // The password database serves processes started without a usable HOME. The entry belongs to the
  // C library, so the path is copied out before returning.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  return under_home(".config");
}

std::optional<std::filesystem::path> local_app_data() {
  // This variable is the only difference from data_home, which goes straight to XDG_DATA_HOME.
  if (auto dir = absolute_env("LOCALAPPDATA")) return dir;
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  return under_home(".local/share");
}

std::optional<std::filesystem::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  return under_home(".local/share");
}

std::optional<std::filesystem::path> downloads_dir() {
  if (auto dir = user_dirs_download()) return dir;
  return under_home("Downloads");
}

std::filesystem::path temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return "/tmp";
}

std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

std::filesystem::path program_data_root() {
#ifdef BRIMLA_TESTING
  if (auto dir = absolute_env("BRIMLA_TEST_PROGRAM_DATA")) return *dir;
#endif
  return "/var/lib";
}

}  // namespace platform
