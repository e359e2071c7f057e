// A mutex for coroutines: a waiting task is parked, not its thread, and waiters are served in the
// order they arrived. The lock passes straight from the releasing holder to the first waiter, so a
// newcomer can never overtake the queue.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

namespace base {

class AsyncMutex {
 public:
  // Holds the lock until it is destroyed or `unlock` is called.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits, without blocking the thread, until the lock is this caller's. The waiter is resumed on
  // its own executor.
  asio::awaitable<Guard> lock();
  // The lock when it is free and nobody waits for it; nothing otherwise.
  std::optional<Guard> try_lock();

  // How many callers are queued (for diagnostics and tests).
  std::size_t waiting() const;

 private:
  void unlock();

  mutable std::mutex state_;
  bool locked_ = false;
  // Each entry resumes one parked caller on its own executor.
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace base
