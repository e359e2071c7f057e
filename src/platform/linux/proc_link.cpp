/*
 * Reads a link's target into a buffer one byte longer than PATH_MAX; a completely filled buffer
 * may hold a cut-off target and is refused.
 */
#include "platform/linux/proc_link.h"

#include <climits>

#include <unistd.h>

namespace platform::linux_detail {

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(PATH_MAX + 1, '\0');
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace platform::linux_detail
