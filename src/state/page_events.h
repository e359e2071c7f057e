// Page events: notices the shell pushes into the main page as a "brimla-mac" window event whose detail
// is a JSON object with a string `type`. Events sent while no page listens are lost; none is queued.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/app.h"

namespace state {

// The one line of script that dispatches the event. The detail travels as data: its compact JSON text,
// as a string literal that the page parses, never as script.
std::string page_event_script(const base::Json& detail);

// Sends `detail` (an object with a fixed `type`) to the main window's page. Does nothing before set-up
// has recorded the application handle or while there is no main window; the evaluation is queued to
// the UI thread and its outcome ignored. Safe from any thread.
void dispatch_page_event(base::Json detail);

// Queues `script` for evaluation in the window's page on the UI thread; fails when the window is gone.
std::expected<void, std::string> eval_in_webview(host::Window& window, std::string script);

// The web-view window labelled `label`, or nothing. Safe from any thread.
host::Window* find_webview_window(host::App& app, std::string_view label);

}  // namespace state
