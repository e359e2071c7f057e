#include "base/runtime.h"

#include <algorithm>
#include <thread>

#include <asio/co_spawn.hpp>

namespace base {
namespace {

// Loop-back servers and prompts occupy a blocking thread for minutes; transfers for up to their time
// limit. The pool is large enough that those never queue behind one another in normal use.
constexpr unsigned kBlockingThreads = 32;

unsigned task_thread_count() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

struct Runtime {
  asio::thread_pool tasks{task_thread_count()};
  asio::thread_pool blocking{kBlockingThreads};

  // Both pools stop before either is joined, so a task waiting for a blocking job is not resumed
  // into a pool that is being torn down.
  ~Runtime() {
    tasks.stop();
    blocking.stop();
    tasks.join();
    blocking.join();
  }
};

Runtime& runtime() {
  static Runtime instance;
  return instance;
}

}  // namespace

asio::thread_pool& task_pool() {
  return runtime().tasks;
}

asio::thread_pool& blocking_pool() {
  return runtime().blocking;
}

void spawn_task(asio::awaitable<void> task) {
  asio::co_spawn(task_pool(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      std::terminate();
    }
  });
}

}  // namespace base
