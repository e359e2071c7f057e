/*
 * Checks that a thread gets at least the stack size asked for, measured from inside it, and that
 * an impossible request is reported as an error.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace platform {
namespace {

std::size_t own_stack_size() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  // On failure the size stays 0, which fails the caller's comparison.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

TEST(StackThread, RunsTheBodyOnAStackOfTheRequestedSize) {
  // Larger than the default thread stack, so a request that was not applied shows.
  for (std::size_t requested : {std::size_t{24} << 20, std::size_t{40} << 20}) {
    std::size_t seen = 0;
    auto thread = StackThread::start(requested, [&seen] { seen = own_stack_size(); });
    ASSERT_TRUE(thread) << thread.error().message();
    // Joining first makes reading `seen` free of a race.
    EXPECT_FALSE(thread->join());
    EXPECT_GE(seen, requested);
    EXPECT_FALSE(thread->joinable());
  }
}

TEST(StackThread, ReportsAThreadThatCannotStart) {
  // 2^62 bytes exceed any address space available to a process.
  auto thread = StackThread::start(std::size_t{1} << 62, [] {});
  EXPECT_FALSE(thread);
}

}  // namespace
}  // namespace platform
