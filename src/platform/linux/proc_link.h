// Reading the symbolic links of /proc (a process's executable, for one).
#pragma once

#include <optional>
#include <string>

namespace platform::linux_detail {

// The target of the link at `path`; nothing when it cannot be read or does not fit a path.
std::optional<std::string> read_link(const std::string& path);

}  // namespace platform::linux_detail
