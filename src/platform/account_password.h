// Checking the password of the account this process runs as, the way the desktop's own screen lock does.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

enum class PasswordCheck : std::uint8_t {
  accepted,
  refused,      // the password is wrong
  unavailable,  // the system could not check it (no such service, the account is unknown)
};

// Asks the system's authentication service (service name: the application identifier, which falls back
// to the system's default rules unless the system names rules of its own for it). Slow on purpose when
// the password is wrong.
PasswordCheck check_account_password(std::string_view password);

}  // namespace platform
