// The process's command line, as the system handed it to the program.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments of this process, the program name first; arguments are the system's bytes, not checked
// as text.
const std::vector<std::string>& command_line();

}  // namespace platform
