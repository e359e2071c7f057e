#include "base/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>

#include "base/signal_stack.h"

namespace base {
namespace {

// Loop-back servers and prompts occupy a blocking thread for minutes; transfers for up to their time
// limit. The pool is large enough that those never queue behind one another in normal use.
constexpr unsigned kBlockingThreads = 32;

unsigned task_thread_count() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

// A pool whose threads are the program's own: each gives itself an alternate signal stack before it takes
// its first job, so that a stack overflow in a task or a job still ends through the fatal-signal route.
// (The pool's own threads would start running jobs at once, before anything could install one.)
struct Pool {
  explicit Pool(unsigned count) {
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        install_thread_signal_stack();
        pool.attach();
      });
    }
  }

  void stop() { pool.stop(); }
  void join() {
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }

  // No threads of its own; the ones above attach to it.
  asio::thread_pool pool{0};
  std::vector<std::thread> threads;
};

struct Runtime {
  Pool tasks{task_thread_count()};
  Pool blocking{kBlockingThreads};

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
  return runtime().tasks.pool;
}

asio::thread_pool& blocking_pool() {
  return runtime().blocking.pool;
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
