/*
 * Answers a dictation start with one "unavailable" page event and keeps no state.
 */
#include "shell/dictation.h"

#include "state/page_events.h"

namespace shell {

void dictation_start(std::string_view /*locale*/) {
  state::dispatch_page_event(base::Json{{"type", "dictation"}, {"kind", "unavailable"}, {"text", ""}});
}

void dictation_stop() {}

}  // namespace shell
