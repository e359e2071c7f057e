// The application's set-up callback, the main window and its locked-down web view.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/app.h"
#include "state/app_state.h"

namespace shell {

using state::kMainLabel;
inline constexpr std::string_view kMainTitle = "Brimla";
inline constexpr int kMainWidth = 1180;
inline constexpr int kMainHeight = 820;
inline constexpr int kMainMinWidth = 720;
inline constexpr int kMainMinHeight = 520;

// The engine switches of the main web view, kept as one text. This engine takes no switches; the
// host rule they carry is enforced by the content filter instead.
std::string browser_arguments();

// The hosts that the web view may load over http(s) and ws(s), in the order of the host rule.
std::vector<std::string> allowed_hosts();

// Start-up scripts, run in the top frame of internal documents before the page's own scripts.
extern const std::string_view kContextMenuFilterScript;
extern const std::string_view kTransparencyResetScript;

// Removes the update staging folders that earlier runs left in the temporary folder: entries named as
// staging names its folders that are folders themselves (a link is never followed) and belong to this
// user. Every failure is ignored.
void remove_staging_leftovers();

// Runs once on the UI thread before the first event.
std::expected<void, std::string> setup_app(host::App& app);

std::expected<host::Window*, std::string> create_main_window(host::App& app);

// Applies the web view's hardening and records the outcome in the web-view-hardened flag.
void harden_webview_settings(host::Window& window);

void on_window_event(host::Window& window, host::WindowEvent& event);

// The presence prompt observer: sends the page event {type "hello", kind "pending" (before the prompt) or
// "done" (after it), reason}.
void emit_hello_prompt_event(bool pending, std::string_view reason);

}  // namespace shell
