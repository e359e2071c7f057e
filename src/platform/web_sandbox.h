// Whether the web engine's process sandbox can run here.
#pragma once

#include <expected>
#include <string>

namespace platform {

// The sandbox starts each web process inside bubblewrap (new user, process, network and IPC
// namespaces) with a D-Bus proxy in front of the session bus. Answers nothing when it can, else why
// not: a tool is missing, or this system does not let bubblewrap make its namespaces (user namespaces
// switched off, a container without them). A probe starts bubblewrap once and waits up to two seconds.
std::expected<void, std::string> web_sandbox_can_run();

}  // namespace platform
