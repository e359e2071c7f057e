/*
 * Table tests for the two steps that turn a command line into a way of running: choose_launch_mode
 * picks a role from the first argument after the program name, and parse_process_id reads the
 * process number that some roles take as the second. Each table holds accepted forms beside near
 * misses.
 */
#include "state/launch_mode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace state {
namespace {

// One leading plus and any leading zeros are allowed. The largest value is 4294967295, which is
// 2^32 - 1; one more is refused, not wrapped. Everything else in the text must be a digit, so
// spaces, signs and separators refuse it as a whole.
TEST(ParseProcessId, AcceptsOnlyPlainDecimalNumbersThatFitThirtyTwoBits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  };
  for (auto c : std::initializer_list<Case>{{"1234", 1234},
                                            {"+1234", 1234},
                                            {"0", 0},
                                            {"007", 7},
                                            {"4294967295", 4294967295U},
                                            {"+4294967295", 4294967295U},
                                            {"4294967296", std::nullopt},
                                            {"99999999999999999999999", std::nullopt},
                                            {"", std::nullopt},
                                            {"+", std::nullopt},
                                            {"-", std::nullopt},
                                            {"-1", std::nullopt},
                                            {"++1", std::nullopt},
                                            {"+abc", std::nullopt},
                                            {"12a", std::nullopt},
                                            {" 12", std::nullopt},
                                            {"12 ", std::nullopt},
                                            {"1_000", std::nullopt},
                                            {"\xd9\xa3", std::nullopt}}) {
    EXPECT_EQ(parse_process_id(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The match is exact in case, spacing and length, and whatever is not recognised starts the
// application. A missing or unreadable value is treated by role: the crash sweeper exits at once,
// while hello_sign still runs, with pid 0. Arguments after the second are ignored.
TEST(ChooseLaunchMode, ArgumentOneSelectsTheRoleExactly) {
  using Role = LaunchMode::Role;
  struct Case {
    std::vector<std::string> arguments;  // after the program name
    Role role;
    // Rows that name only a role expect these defaults, so they also check that a refused value
    // does not leak into the result.
    std::string argument = {};
    std::uint32_t pid = 0;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{}, Role::application},
           {{"--something-else"}, Role::application},
           {{"--CRASH-SWEEPER", "12"}, Role::application},
           {{"--Hello-Sign"}, Role::application},
           {{"--google-oauth-callback=x"}, Role::application},
           {{" --hello-sign"}, Role::application},
           {{"--automation"}, Role::application},
           {{"--google-oauth-callback"}, Role::exit_at_once},
           {{"--google-oauth-callback", "brimla-oauth:/cb?code=1", "extra"},
            Role::oauth_handoff,
            "brimla-oauth:/cb?code=1"},
           {{"--hello-sign"}, Role::hello_sign},
           {{"--hello-sign", "not a pid"}, Role::hello_sign},
           {{"--hello-sign", "+4711", "more"}, Role::hello_sign, "", 4711},
           {{"--crash-sweeper"}, Role::exit_at_once},
           {{"--crash-sweeper", ""}, Role::exit_at_once},
           {{"--crash-sweeper", "-1"}, Role::exit_at_once},
           {{"--crash-sweeper", "+abc"}, Role::exit_at_once},
           {{"--crash-sweeper", "4294967296"}, Role::exit_at_once},
           {{"--crash-sweeper", "+42", "more"}, Role::crash_sweeper, "", 42},
       }) {
    // Element 0 stands for the program name, which has no part in the choice.
    std::vector<std::string> command_line = {"brimla"};
    command_line.insert(command_line.end(), c.arguments.begin(), c.arguments.end());
    LaunchMode mode = choose_launch_mode(command_line);
    std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(mode.role, c.role) << label;
    EXPECT_EQ(mode.argument, c.argument) << label;
    EXPECT_EQ(mode.parent_pid, c.pid) << label;
  }
}

}  // namespace
}  // namespace state
