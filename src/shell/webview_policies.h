// The refusal to run under web-view group policies that name this program: such a policy could point
// the web view at another engine, another data folder or extra engine arguments.
#pragma once

#include <array>
#include <string_view>

namespace shell {

// The policy keys looked at, in order, each under "Software/Policies/Microsoft/Edge/WebView2/".
inline constexpr std::array<std::string_view, 5> kWebView2PolicyNames = {
    "AdditionalBrowserArguments", "BrowserExecutableFolder", "UserDataFolder", "ReleaseChannelPreference",
    "ChannelSearchKind"};
inline constexpr std::string_view kWebView2PolicyKeyPrefix = "Software/Policies/Microsoft/Edge/WebView2/";

inline constexpr std::string_view kCannotStartCaption = "Brimla";
inline constexpr std::string_view kCannotStartText =
    "Brimla can't start safely on this PC.\n\nA Windows setting changes how Brimla's window runs. Brimla "
    "won't "
    "open with it in place. Ask whoever manages this PC to remove the Microsoft Edge WebView2 policy for "
    "Brimla, then open Brimla again.";
inline constexpr int kCannotStartExitCode = 78;

// Whether a policy value named `value_name` applies to this program: "*" (every program), the
// executable's file name `exe_file_name`, or the application's identifier, both ignoring ASCII case.
// A name of 512 UTF-16 units or more is never read, so it never applies.
bool is_policy_finding(std::string_view value_name, std::string_view exe_file_name);

// Looks at every policy key under both roots, the user's first; answers whether any names this
// program, or any key exists but cannot be opened or listed.
bool check_webview2_policies(std::string_view exe_file_name);

// Shows the refusal box and ends the process with exit code 78 once it is closed.
[[noreturn]] void show_cannot_start_safely();

}  // namespace shell
