// The page's event operations, called as "plugin:event|<operation>" through the command channel:
// listen, unlisten, emit and emit_to. Listeners live in the page; the host only hands an emitted event
// back to the page of the window it is addressed to.
#pragma once

#include <string_view>

#include "host/app.h"

namespace host {

inline constexpr std::string_view kEventOperationPrefix = "plugin:event|";

// Answers one operation (`operation` is the name after the prefix) from the call's JSON argument text;
// an empty text is the empty object. Emitting runs one script in the target window's internal page,
// which hands the payload to the listeners as data, and answers once it ran: an event that did not
// reach the page is an error.
void run_event_operation(App& app, std::string_view operation, std::string_view body, Responder responder);

}  // namespace host
