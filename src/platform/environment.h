// This process's environment variables.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The names of all variables in this process's environment, in the environment's order.
std::vector<std::string> environment_variable_names();

// Removes the variable (every copy of it); removing one that is not set succeeds. Fails for a name that
// cannot be a variable's, or when the variable is still there afterwards.
std::error_code remove_environment_variable(std::string_view name);

}  // namespace platform
