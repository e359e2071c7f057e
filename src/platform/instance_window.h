// Bringing the window of an already running instance of this program to the front.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Finds the first top-level window (in the window manager's client list, or the root window's children
// when no window manager runs) of another process that is `holder` (the running instance's process id,
// when known) or runs the same executable as this one, and activates it, restoring it first when it is
// minimised. Does nothing without an X display (under Wayland alone) or when no such window exists;
// never fails.
void focus_running_instance(std::optional<int> holder = std::nullopt);

// Whether the executable link of another process (`theirs`, as /proc/<pid>/exe reads) names the same
// program as ours. A program whose file was replaced or removed while it runs reads with the suffix
// " (deleted)"; it still counts as the same path.
bool same_executable_path(std::string_view ours, std::string_view theirs);

}  // namespace platform
