#include "base/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "support/run_task.h"

namespace {

using namespace std::chrono_literals;

// A coroutine's parameters live in its frame; a lambda's captures would not outlive the call.
template <class Job>
asio::awaitable<void> meet_in_blocking_job(Job job, std::atomic<int>& met, std::atomic<int>& done) {
  bool everyone_came = co_await base::run_blocking(job);
  if (everyone_came) ++met;
  ++done;
}

TEST(RunBlocking, RunsTheJobOnTheBlockingPoolAndResumesOnTheCallersExecutor) {
  // A private single-thread context shows where the coroutine resumes, and that the context keeps
  // running while the job is away (run() would return early if the pending job were not counted).
  asio::io_context io;
  bool job_on_blocking_pool = false;
  bool resumed_at_home = false;
  int answer = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        answer = co_await base::run_blocking([&] {
          job_on_blocking_pool = base::blocking_pool().get_executor().running_in_this_thread();
          return 42;
        });
        resumed_at_home = io.get_executor().running_in_this_thread();
      },
      asio::detached);
  io.run_for(30s);
  EXPECT_TRUE(job_on_blocking_pool);
  EXPECT_TRUE(resumed_at_home);
  EXPECT_EQ(answer, 42);
}

TEST(RunBlocking, RethrowsTheJobsExceptionInTheAwaitingTask) {
  auto task = []() -> asio::awaitable<std::string> {
    try {
      co_await base::run_blocking([]() -> void { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(test::run_task(task()), "job failed");
}

TEST(RunBlocking, WaitingTasksHoldNoWorker) {
  // More tasks than the task pool has workers each wait in a blocking job for all the others. Only
  // if no task holds a worker while its job runs can every job start and the rendezvous complete.
  constexpr int kTasks = 12;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  auto rendezvous = [&] {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, 20s, [&] { return arrived == kTasks; });
  };
  std::atomic<int> met{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) base::spawn_task(meet_in_blocking_job(rendezvous, met, done));
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, 40s, [&] { return arrived == kTasks; });
  }
  while (done.load() < kTasks) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(met.load(), kTasks);
}

TEST(SpawnTaskDeathTest, AnEscapingExceptionEndsInTerminate) {
  EXPECT_EXIT(
      {
        std::set_terminate([] {
          const char* what = "no exception";
          try {
            if (auto current = std::current_exception()) std::rethrow_exception(current);
          } catch (const std::exception& e) {
            what = e.what();
          }
          std::fprintf(stderr, "terminate: %s\n", what);
          std::_Exit(7);
        });
        base::spawn_task([]() -> asio::awaitable<void> {
          co_await base::run_blocking([] { return 1; });
          throw std::logic_error("escaped from a task");
        }());
        std::this_thread::sleep_for(30s);
      },
      testing::ExitedWithCode(7), "terminate: escaped from a task");
}

}  // namespace
