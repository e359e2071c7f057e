// The routes by which every unrecoverable failure ends the process: through the wipe of the locked pages,
// before any other handling, with no message and no unwinding to a caller.
#pragma once

#include <cstdint>

namespace platform {

// The one routine that every route runs, whatever the failure (a fatal signal, an uncaught exception, an
// allocation that cannot be met): it is never passed on, so nothing else writes a report of it.
[[noreturn]] void abort_on_unhandled_exception() noexcept;

// Installs the routes process-wide: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and
// SIGSYS, the terminate handler (an exception escaping any thread) and the new handler (so no failed
// allocation ever returns to a caller). Also gives the calling thread an alternate signal stack
// (base::install_thread_signal_stack, which every other thread runs itself).
void install_fatal_routes();

// Puts the routes back and answers whether any of them had been replaced by someone else since; each call
// that answers true adds 1 to crash_filter_replaced(), so the caller must not count again.
bool reinstall_fatal_routes();

// How many reinstall_fatal_routes calls found a route replaced.
std::uint64_t crash_filter_replaced();

// Keeps key material out of core dumps: the process becomes non-dumpable and its core size limit 0, a limit
// that children inherit. Answers whether both settings took.
bool disable_core_dumps();

// Ends the process through the wipe for a failure the program cannot go on from. `reason` names the failure
// at the call site only: it is never shown or kept.
[[noreturn]] void unrecoverable_failure(const char* reason) noexcept;

}  // namespace platform
