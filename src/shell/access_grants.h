// The access grants: which calls a page may make into the shell.
#pragma once

#include <span>
#include <string_view>

namespace shell {

// The granted names, sorted: the shell commands and the host's four event operations.
std::span<const std::string_view> granted_commands();

// Whether `command` is granted, compared exactly (case included).
bool is_granted(std::string_view command);

// The access check run before any command code: a granted name, called from the window "main" by a page
// of the internal page origin, exactly.
bool is_allowed(std::string_view command, std::string_view window_label, std::string_view origin);

}  // namespace shell
