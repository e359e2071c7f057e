#include "services/native/toasts.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "base/runtime.h"
#include "base/text.h"
#include "deployment_settings.h"
#include "platform/notifications.h"
#include "state/app_state.h"
#include "state/page_events.h"

namespace services {
namespace {

bool main_window_has_focus() {
  host::App* app = state::app_handle();
  if (app == nullptr) return false;
  host::Window* window = state::find_webview_window(*app, "main");
  // A window that cannot tell whether it has the focus does not hold the toast back.
  return window != nullptr && window->has_focus().value_or(false);
}

// Toasts go to the service one after another, so that they appear in the order the page sent them and a
// slow service holds up only the toasts behind it, never the UI thread.
asio::strand<asio::thread_pool::executor_type>& toast_strand() {
  static auto strand = asio::make_strand(base::blocking_pool().get_executor());
  return strand;
}

}  // namespace

std::string toast_text(std::string_view text) {
  return base::without_control_characters(base::first_characters(text, kMaxToastCharacters));
}

std::string toast_permission() {
  return std::string(platform::notification_service_answers() ? kToastGranted : kToastDenied);
}

bool notify(std::string_view title, std::string_view body) {
  if (main_window_has_focus()) return false;
  asio::post(toast_strand(), [title = toast_text(title), body = toast_text(body)] {
    // A toast that cannot be shown is dropped without a word: the page has nothing to do about it.
    (void)platform::show_notification({.app_id = deployment::kIdentifier,
                                       .app_name = deployment::kProductName,
                                       .title = title,
                                       .body = body});
  });
  return true;
}

asio::awaitable<std::string> notify_status() {
  std::string permission = co_await base::run_blocking(toast_permission);
  const bool known = permission == kToastGranted || permission == kToastDenied || permission == kToastAsk;
  co_return known ? permission : std::string(kToastUnavailable);
}

asio::awaitable<bool> notify_permission() {
  std::string permission = co_await base::run_blocking(toast_permission);
  co_return permission == kToastGranted;
}

}  // namespace services
