#include "base/async_mutex.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace {

using namespace std::chrono_literals;

// Spins until `done` holds, failing the test (instead of hanging) after a generous limit.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  base::AsyncMutex mutex;
  asio::thread_pool pool(4);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  constexpr int kWaiters = 20;
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> finished{0};
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          {
            std::lock_guard lock(order_mutex);
            order.push_back(i);
          }
          // Give the next waiter a chance to overtake, should the hand-over be broken.
          co_await asio::post(asio::use_awaitable);
          ++finished;
        },
        asio::detached);
    // Arrival order is only defined once each waiter is queued.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // Nobody may take the lock while waiters queue behind a released holder.
  held->unlock();
  ASSERT_TRUE(eventually([&] { return finished.load() == kWaiters; }));
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(mutex.try_lock());
  pool.join();
}

TEST(AsyncMutex, AWaiterDoesNotBlockItsThread) {
  // One thread: the holder's release is queued behind the waiter. A waiter that blocked the thread
  // would never let the release run.
  base::AsyncMutex mutex;
  asio::io_context io;
  std::optional<base::AsyncMutex::Guard> first = mutex.try_lock();
  bool second_got_it = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        second_got_it = true;
      },
      asio::detached);
  asio::post(io, [&] { first.reset(); });
  io.run_for(30s);
  EXPECT_TRUE(second_got_it);
}

TEST(AsyncMutex, ManyConcurrentLockersAllGetItOneAtATime) {
  base::AsyncMutex mutex;
  asio::thread_pool pool(8);
  constexpr int kLockers = 4000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> finished{0};
  long counter = 0;  // guarded by the mutex alone
  for (int i = 0; i < kLockers; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          if (inside.fetch_add(1) != 0) overlap = true;
          ++counter;
          // Some holders are suspended while they hold the lock.
          if (i % 3 == 0) co_await asio::post(asio::use_awaitable);
          inside.fetch_sub(1);
          guard.unlock();
          ++finished;
        },
        asio::detached);
  }
  // A lost wake-up leaves lockers parked for ever.
  EXPECT_TRUE(eventually([&] { return finished.load() == kLockers; }, 60s))
      << finished.load() << " of " << kLockers;
  pool.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, kLockers);
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
