/*
 * Turns the command line into a role with its argument or parent process id, and starts nothing
 * itself. Argument 1 picks the role and argument 2 is checked as that role needs; an unknown first
 * argument means the ordinary application.
 */
#include "state/launch_mode.h"

namespace state {

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most 4294967295 before the next multiplication
    // and the 64-bit arithmetic cannot overflow, however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

LaunchMode mode(LaunchMode::Role role, std::string argument = {}, std::uint32_t parent_pid = 0) {
  return LaunchMode{role, std::move(argument), parent_pid};
}

}  // namespace

LaunchMode choose_launch_mode(std::span<const std::string> command_line) {
  using Role = LaunchMode::Role;
  // Covers an empty command line as well as one with just the program name.
  if (command_line.size() < 2) return mode(Role::application);
  const std::string& first = command_line[1];
  const std::string* second = command_line.size() > 2 ? &command_line[2] : nullptr;
  if (first == kGoogleOAuthCallbackSwitch) {
    if (second == nullptr) return mode(Role::exit_at_once);
    return mode(Role::oauth_handoff, *second);
  }
  if (first == kHelloSignSwitch) {
    // The parent names itself, so that the helper can tell when it is gone.
    auto pid = second == nullptr ? std::nullopt : parse_process_id(*second);
    return mode(Role::hello_sign, {}, pid.value_or(0));
  }
  if (first == kCrashSweeperSwitch) {
    auto pid = second == nullptr ? std::nullopt : parse_process_id(*second);
    if (!pid) return mode(Role::exit_at_once);
    return mode(Role::crash_sweeper, {}, *pid);
  }
  return mode(Role::application);
}

}  // namespace state
