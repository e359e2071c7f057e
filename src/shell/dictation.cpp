/*
 * Answers each start with one page event and holds no state between calls.
 */
#include "shell/dictation.h"

#include "shell/page_events.h"

namespace shell {

void dictation_start(std::string_view /*locale*/) {
  dispatch_page_event(base::Json{{"type", "dictation"}, {"kind", "unavailable"}, {"text", ""}});
}

void dictation_stop() {}

}  // namespace shell
