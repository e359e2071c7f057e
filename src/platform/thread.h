// Threads with a chosen stack size, for work that runs deeper than a default stack allows.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>

namespace platform {

class StackThread {
 public:
  // Starts `body` on a new thread whose stack is `stack_size` bytes (rounded up to whole pages).
  static std::expected<StackThread, std::error_code> start(std::size_t stack_size,
                                                           std::function<void()> body);

  StackThread() = default;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;
  // A thread still running here has not been waited for: the process ends (std::terminate), as a
  // std::thread would.
  ~StackThread();

  bool joinable() const { return state_ != nullptr; }
  // Waits until the body has returned.
  std::error_code join();

 private:
  struct State;
  static void* run_body(void* state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
