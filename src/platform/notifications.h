// Desktop notifications: short notices that the desktop's notification service shows outside the
// application's window.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct Notification {
  // The application's identity (the name of its desktop entry) and the name shown for it.
  std::string_view app_id;
  std::string_view app_name;
  // Plain text: the service is never given markup, whatever characters these hold.
  std::string_view title;
  std::string_view body;
};

// Whether a notification service answers for this user. Asks nobody anything; a service that the
// desktop starts on demand is started.
bool notification_service_answers();

// Hands the notification to the service and answers the id it gave, or why it could not. Blocks for at
// most a few seconds; call it away from the UI thread.
std::expected<std::uint32_t, std::string> show_notification(const Notification& notification);

}  // namespace platform
