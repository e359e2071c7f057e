// The role a start of the executable plays, chosen by its first argument.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace state {

inline constexpr std::string_view kGoogleOAuthCallbackSwitch = "--google-oauth-callback";
inline constexpr std::string_view kHelloSignSwitch = "--hello-sign";
inline constexpr std::string_view kCrashSweeperSwitch = "--crash-sweeper";
// Test builds only: lets a WebDriver client drive the web views.
inline constexpr std::string_view kAutomationSwitch = "--automation";

struct LaunchMode {
  enum class Role : std::uint8_t {
    application,
    // The second instance of a Google sign-in redirect; `argument` is the redirect URL.
    oauth_handoff,
    // `parent_pid` is the parent's process id, or 0 when argument 2 is missing or invalid.
    hello_sign,
    // `parent_pid` is the parent's process id.
    crash_sweeper,
    // A helper role whose argument is missing or invalid: the process ends with 0 at once.
    exit_at_once,
  };
  Role role = Role::application;
  std::string argument;
  std::uint32_t parent_pid = 0;
};

// Decides the role from the command line (the program name first). Argument 1 is compared exactly,
// byte for byte; arguments after argument 2 are ignored.
LaunchMode choose_launch_mode(std::span<const std::string> command_line);

// A process id: an optional "+", then one or more digits 0-9 and nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

}  // namespace state
