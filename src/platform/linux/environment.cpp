/*
 * Lists and removes variables in the process-wide environment table, so neither function may run
 * while another thread changes it.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace platform {

std::vector<std::string> environment_variable_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    // "A=1" gives "A"; an entry without an equals sign counts as a name in full.
    names.emplace_back(text, equals == nullptr ? std::strlen(text) : static_cast<std::size_t>(equals - text));
  }
  return names;
}

std::error_code remove_environment_variable(std::string_view name) {
  std::string text(name);
  // The length comparison finds an embedded NUL, at which unsetenv would stop and remove a shorter
  // name.
  if (text.empty() || text.find('=') != std::string::npos || text.size() != std::strlen(text.c_str())) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (::unsetenv(text.c_str()) != 0) return {errno, std::system_category()};
  if (std::getenv(text.c_str()) != nullptr) return std::make_error_code(std::errc::operation_not_permitted);
  return {};
}

}  // namespace platform
