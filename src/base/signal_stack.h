// Alternate signal stacks, so that a stack overflow in any thread still reaches the fatal-signal handler
// (which then ends the process through the wipe) instead of killing the process outright.
#pragma once

namespace base {

// Gives the calling thread an alternate signal stack. Alternate stacks are per thread and not inherited:
// every thread that the program starts calls this before it runs work (the run time's pools and the
// program's own threads do). A thread that already has a large enough one keeps it. The stack is released
// when the thread ends. Answers whether the thread has one now.
bool install_thread_signal_stack();

}  // namespace base
