// What another thread of this process is doing, as the kernel reports it.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace test {

// The calling thread's kernel id.
pid_t current_thread_id();

// Waits until the thread sleeps on a lock (a futex wait), or until `limit` has passed; answers whether it
// did. A test uses it to know that a thread has queued for a mutex another thread holds.
bool wait_until_blocked_on_lock(pid_t thread, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace test
