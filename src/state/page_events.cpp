/*
 * Wraps a JSON value in a script that raises an event in the page, and hands that script to the
 * main window. dispatch_page_event needs the recorded application handle first and the window
 * second; if either is absent, it returns before any script is built.
 */
#include "state/page_events.h"

#include "state/app_state.h"

namespace state {

std::string page_event_script(const base::Json& detail) {
  constexpr std::string_view kHead = "window.dispatchEvent(new CustomEvent('brimla-mac',{detail:";
  constexpr std::string_view kTail = "}))";
  std::string value = base::json_script_value(detail);
  std::string script;
  script.reserve(kHead.size() + value.size() + kTail.size());
  script.append(kHead).append(value).append(kTail);
  return script;
}

void dispatch_page_event(base::Json detail) {
  host::App* app = app_handle();
  if (app == nullptr) return;
  host::Window* main = find_webview_window(*app, kMainLabel);
  if (main == nullptr) return;
  (void)eval_in_webview(*main, page_event_script(detail));
}

std::expected<void, std::string> eval_in_webview(host::Window& window, std::string script) {
  return window.eval(std::move(script));
}

host::Window* find_webview_window(host::App& app, std::string_view label) {
  return app.find_window(label);
}

}  // namespace state
