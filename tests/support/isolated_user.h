// Points HOME, the XDG folders and LOCALAPPDATA at a fresh temporary folder for the life of the object,
// and the session bus at an address where nothing listens, so that a test never reaches the real user's
// files or keyring. The old values come back at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test {

class IsolatedUser {
 public:
  IsolatedUser();
  IsolatedUser(const IsolatedUser&) = delete;
  IsolatedUser& operator=(const IsolatedUser&) = delete;
  ~IsolatedUser();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  // The value of LOCALAPPDATA.
  std::filesystem::path local_app_data() const { return root() / "local"; }
  std::filesystem::path runtime_dir() const { return root() / "run"; }

  // Sets (or, with nothing, removes) a variable until the end of the object.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// For the child of a death test only, since it cannot be undone: the process becomes a user that the
// password database does not know, with no HOME, LOCALAPPDATA or XDG folder in its environment, so no
// per-user folder can be determined. Answers false when that could not be done.
bool become_user_without_folders();

}  // namespace test
