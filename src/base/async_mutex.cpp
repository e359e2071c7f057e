/*
 * Lets coroutines take turns on one lock without blocking a thread. A caller that finds the lock
 * taken parks its completion handler in a queue; a release either clears the flag or hands the
 * still-taken lock to the oldest handler. Flag and queue change only under a short internal mutex.
 */
#include "base/async_mutex.h"

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace base {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Any lock held so far is released before the other one is taken over. Without the self-check
    // above, assigning a guard to itself would drop its lock.
    unlock();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (AsyncMutex* owner = std::exchange(owner_, nullptr)) owner->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // Tracked work keeps the waiter's executor from running out of work while its handler is
        // parked here.
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        std::unique_lock lock(state_);
        if (!locked_) {
          // Released between the first look and now.
          locked_ = true;
          lock.unlock();
          asio::post(home, std::move(handler));
          return;
        }
        waiters_.emplace_back(
            [home, handler = std::move(handler)]() mutable { asio::post(home, std::move(handler)); });
      },
      asio::use_awaitable);
  // The releasing holder handed the lock over before resuming us.
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock stays taken: it now belongs to the first waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Called with the internal mutex released, as the resumed caller may use this object at once
  // from another thread.
  next();
}

}  // namespace base
