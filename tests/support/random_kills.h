// Kills a writer process at random moments of its writes, for tests that prove a file is never left torn.
#pragma once

#include <chrono>
#include <functional>
#include <random>

namespace test {

class RandomKills {
 public:
  // Times ten calls of `write(i)` so that the kills land anywhere within about two writes, whatever the
  // speed of this machine and build. False from `write` stops the timing early (see `timed()`).
  explicit RandomKills(const std::function<bool(int)>& write);

  // Whether all ten timed writes succeeded.
  bool timed() const { return timed_; }
  unsigned seed() const { return seed_; }
  std::chrono::nanoseconds write_time() const { return write_time_; }

  // Forks a child that calls `write(n)` for n = 0, 1, ... and kills it with SIGKILL after a random delay;
  // false when the fork or the wait failed.
  bool run_and_kill(const std::function<void(long)>& write);

 private:
  bool timed_ = true;
  unsigned seed_ = 0;
  std::chrono::nanoseconds write_time_{0};
  std::mt19937 random_;
  std::uniform_int_distribution<long long> delay_;
};

}  // namespace test
