// The process in its protected shape, for tests that use the vault key: every hardening flag in place and
// a running process standing in the crash-sweeper child. Also the settings folder these tests share.
#pragma once

#include <filesystem>

namespace test {

class OpenGate {
 public:
  // Sets the five flags in place and stores a sleeping child as the crash sweeper.
  OpenGate();
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  // Ends the child and puts every flag back to not yet set.
  ~OpenGate();

  // Ends the stand-in child, as if the crash sweeper had died.
  void kill_sweeper();
};

// The application data folder of this test process, recorded once (the record cannot change) and emptied
// by each call, so settings.json starts absent.
const std::filesystem::path& fresh_settings_folder();

// Returns the vault session to its start: nothing loaded, the unlocked flag clear.
void reset_vault_session();

}  // namespace test
