/*
 * Measures the average time of a write, then kills forked writers at a random moment within twice
 * that time. The timing has to come first, because the range of delays is derived from it.
 */
#include "support/random_kills.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

void sleep_for(std::chrono::nanoseconds duration) {
  timespec ts{static_cast<time_t>(duration.count() / 1'000'000'000),
              static_cast<long>(duration.count() % 1'000'000'000)};
  // nanosleep puts the time remaining into ts, so an interrupted sleep resumes where it stopped.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

RandomKills::RandomKills(const std::function<bool(int)>& write) {
  const auto started = Clock::now();
  for (int i = 0; i < 10 && timed_; ++i) timed_ = write(i);
  write_time_ = (Clock::now() - started) / 10;
  seed_ = std::random_device()();
  random_.seed(seed_);
  // Ten writes in 50 ms give 5 ms each, so delays range from 0 to 10 ms.
  delay_ = std::uniform_int_distribution<long long>(0, write_time_.count() * 2);
}

bool RandomKills::run_and_kill(const std::function<void(long)>& write) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (long n = 0; n < 1'000'000; ++n) write(n);
    ::_exit(0);
  }
  sleep_for(std::chrono::nanoseconds(delay_(random_)));
  ::kill(pid, SIGKILL);
  return ::waitpid(pid, nullptr, 0) == pid;
}

}  // namespace test
