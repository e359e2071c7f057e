// Dictation. This platform has none: starting it tells the page so at once, and stopping it is a no-op.
#pragma once

#include <string_view>

namespace shell {

// Sends the page event {"type":"dictation","kind":"unavailable","text":""}. `locale` is not used here.
void dictation_start(std::string_view locale);

void dictation_stop();

}  // namespace shell
