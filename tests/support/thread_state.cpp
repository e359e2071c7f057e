/*
 * Reads a thread's kernel wait channel from /proc once a millisecond until it names a futex wait
 * or the limit has passed.
 */
#include "support/thread_state.h"

#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace test {

pid_t current_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool wait_until_blocked_on_lock(pid_t thread, std::chrono::milliseconds limit) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string where;
    // An entry that cannot be read leaves the word empty, which counts as not blocked yet.
    std::ifstream(task + "/wchan") >> where;
    if (where.find("futex") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace test
