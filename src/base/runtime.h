// The asynchronous run time: a few workers for task bodies, and a larger pool for jobs that block
// (network transfers, loop-back servers, prompts). A task awaits a blocking job without holding a
// worker, so a slow transfer never starves the other tasks.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace base {

// The workers that run task bodies. Created with the first use and stopped at process exit.
asio::thread_pool& task_pool();
// The threads for blocking jobs.
asio::thread_pool& blocking_pool();

// Starts `task` on the task pool and returns at once. An exception escaping the task is an
// unrecoverable failure: it ends in std::terminate, with the exception still current for the
// terminate handler.
void spawn_task(asio::awaitable<void> task);

// GCC 12 miscompiles a co_await inside an if or while condition when the awaited expression uses a
// parameter of the coroutine (the program crashes or reads garbage). Await into a local first:
// `bool ok = co_await run_blocking(job); if (ok) ...`.
//
// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own executor with the
// job's result. An exception thrown by the job is rethrown in the awaiting coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F job) {
  using R = std::invoke_result_t<F&>;
  constexpr bool kVoid = std::is_void_v<R>;
  std::conditional_t<kVoid, bool, std::optional<R>> result{};
  // The coroutine stays suspended until the completion runs, so the job and the result slot may be
  // referenced from the other thread.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&job, &result](auto handler) {
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(blocking_pool(), [&job, &result, home, handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          try {
            if constexpr (kVoid) {
              (void)result;  // no slot to fill for a job without a value
              job();
            } else {
              result.emplace(job());
            }
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(home, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
        });
      },
      asio::use_awaitable);
  if constexpr (!kVoid) co_return std::move(*result);
}

}  // namespace base
