// Whether the web engine's process sandbox can run here.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/process.h"

namespace platform {

// The sandbox starts each web process inside bubblewrap (new user, process, network and IPC
// namespaces) with a D-Bus proxy in front of the session bus. The probe starts bubblewrap once, in the
// background, so that a start can go on with other work while it runs.
class WebSandboxProbe {
 public:
  static WebSandboxProbe start();

  // Nothing when the sandbox can run, else why not: a tool is missing, or this system does not let
  // bubblewrap make its namespaces (user namespaces switched off, a container without them). Waits up to
  // two seconds for the probe; asked once.
  std::expected<void, std::string> result();

 private:
  std::optional<std::string> failed_;
  std::optional<Process> child_;
};

}  // namespace platform
