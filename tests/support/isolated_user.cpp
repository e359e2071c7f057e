#include "support/isolated_user.h"

#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test {

IsolatedUser::IsolatedUser() {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(runtime_dir());
  ::chmod(runtime_dir().c_str(), 0700);
  set_env("HOME", home().string());
  set_env("XDG_CONFIG_HOME", (home() / ".config").string());
  set_env("XDG_DATA_HOME", (home() / ".local/share").string());
  set_env("XDG_CACHE_HOME", (home() / ".cache").string());
  set_env("XDG_RUNTIME_DIR", runtime_dir().string());
  set_env("LOCALAPPDATA", local_app_data().string());
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string());
}

IsolatedUser::~IsolatedUser() {
  // Latest first, so that a variable set twice comes back to the value it had before this object.
  while (!env_.empty()) env_.pop_back();
}

void IsolatedUser::set_env(const std::string& name, const std::optional<std::string>& value) {
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

bool become_user_without_folders() {
  for (const char* name : {"HOME", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::unsetenv(name);
  }
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  if (::getuid() != uid && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
    return false;
  }
  return ::getpwuid(::getuid()) == nullptr;
}

}  // namespace test
