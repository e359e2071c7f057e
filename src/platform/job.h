// The application's job: the processes that it starts and their descendants, which end with it.
//
// A process that starts its own session (a program launched to run on its own, such as the crash
// sweeper or an installer) leaves the job, and so does everything it starts.
#pragma once

#include <cstdint>

namespace platform {

// Makes this process the head of its job: descendants whose parent ends are handed to this process
// instead of to the system, so they stay in reach until the job is ended. Answers whether that took.
bool enter_job();

// For a process that the application starts, run in it as early as possible (between fork and exec, or
// first thing in a helper role of this executable): it receives SIGKILL when the thread that started it
// ends, and at once if `parent` has already gone. Start such processes from threads that live as long
// as the application. Async-signal-safe.
void tie_to_parent(std::uint32_t parent) noexcept;

// Ends every process still in the job with SIGKILL, this one excepted: its descendants that stayed in
// its session, children handed over from ended parents included. Run it on the way out; a process that
// ends abnormally leaves this to the processes themselves (those tied to their parent end with it, and
// the engine's helpers end when their connection to this process closes). Answers how many processes
// it ended.
std::uint32_t end_job();

}  // namespace platform
