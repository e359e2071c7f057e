#include "support/isolated_user.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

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
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void IsolatedUser::set_env(const std::string& name, const std::optional<std::string>& value) {
  const bool saved =
      std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
  if (!saved) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace test
