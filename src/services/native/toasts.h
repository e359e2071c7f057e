// Toasts: the notices by which the page tells the user that long work has finished while the window was
// in the background, shown by the desktop's notification service under the application's identity.
// Nothing is ever updated or withdrawn once shown.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace services {

// The most characters a toast's title or body keeps.
inline constexpr std::size_t kMaxToastCharacters = 120;

// The page-facing permission texts. This platform answers only "granted" and "denied"; "ask" and
// "unavailable" belong to the vocabulary towards the page.
inline constexpr std::string_view kToastGranted = "granted";
inline constexpr std::string_view kToastDenied = "denied";
inline constexpr std::string_view kToastAsk = "ask";
inline constexpr std::string_view kToastUnavailable = "unavailable";

// A title or body as the toast shows it: its first 120 characters (control characters counted), then
// without its control characters.
std::string toast_text(std::string_view text);

// "granted" when a notification service answers for this user, "denied" otherwise. Blocks for at most a
// few seconds.
std::string toast_permission();

// False, showing nothing, when the main window has the keyboard focus. Otherwise hands the toast to the
// notification service in the background, in the order of the calls, and answers true whether or not it
// can be shown. UI thread.
bool notify(std::string_view title, std::string_view body);

// The permission text for the page: "granted" or "denied" here, "unavailable" for any text outside the
// vocabulary.
asio::awaitable<std::string> notify_status();

// Whether toasts are allowed. Asks the user nothing.
asio::awaitable<bool> notify_permission();

}  // namespace services
