/*
 * Formats one fixed error sentence, with key and command in backquotes and the reason last.
 */
#include "state/argument_error.h"

#include <fmt/format.h>

namespace state {

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace state
