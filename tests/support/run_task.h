// Runs a coroutine on the task pool and waits for its result, as a command's caller would.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/runtime.h"

namespace test {
namespace detail {

template <class T>
struct TaskOutcome {
  std::promise<void> finished;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
};

// Parameters, not captures: the frame owns what it uses.
template <class T>
asio::awaitable<void> run_and_record(asio::awaitable<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->result.emplace(true);
    } else {
      outcome->result.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finished.set_value();
}

}  // namespace detail

// The limit is only a safety net against a hang; a task that passes it ends the test binary, since
// the task may still refer to the test's locals.
template <class T>
T run_task(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto outcome = std::make_shared<detail::TaskOutcome<T>>();
  auto finished = outcome->finished.get_future();
  asio::co_spawn(base::task_pool(), detail::run_and_record(std::move(task), outcome), asio::detached);
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fputs("run_task: the task did not finish within its limit\n", stderr);
    std::abort();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

}  // namespace test
