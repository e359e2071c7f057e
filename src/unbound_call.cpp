// Where a call ends that goes through an entry point into a library not loaded yet (host/late_bound.h):
// a fault of the program, which ends it through the wipe like every other unrecoverable failure, instead of
// a jump to nowhere. The entry points jump here with the caller's stack and arguments untouched.
#include "platform/fatal.h"

extern "C" [[noreturn, gnu::visibility("hidden")]] void brimla_late_unbound() noexcept {
  platform::unrecoverable_failure("a function of a library that is not loaded yet was called");
}
