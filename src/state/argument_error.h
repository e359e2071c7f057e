// The text every command answers for an argument it cannot read, whether the router or the command's
// own reader finds the fault.
#pragma once

#include <string>
#include <string_view>

namespace state {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace state
