#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/isolated_user.h"
#include "vault/keychain.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string stored(std::string_view name) {
  auto read = vault::keychain_get(name);
  if (!read.present()) return "<not present>";
  return std::string(read.value.data(), read.value.data() + read.value.size());
}

void sleep_for(std::chrono::nanoseconds duration) {
  timespec ts{static_cast<time_t>(duration.count() / 1'000'000'000),
              static_cast<long>(duration.count() % 1'000'000'000)};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

// A writer process killed at a random moment of its writes leaves the item with the old or the new content:
// never torn, never unreadable, never missing, and the next writer is not blocked by what it left.
TEST(KeychainKill, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewItem) {
  test::IsolatedUser user;
  const std::string_view name = vault::kInstallSessionItem;
  // Two lengths, so that a torn file could not pass for either value.
  const std::string first(40, 'a');
  const std::string second(700, 'b');
  ASSERT_TRUE(vault::keychain_set(name, first));

  // Kills land anywhere within about two writes, whatever the speed of this machine and build.
  const auto started = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(vault::keychain_set(name, i % 2 ? first : second));
  const auto write_time = (Clock::now() - started) / 10;
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, std::chrono::nanoseconds(write_time).count() * 2);
  SCOPED_TRACE(testing::Message() << "seed " << seed);

  constexpr int kKills = 1000;
  std::string current = stored(name);
  int changes = 0;
  const auto loop_started = Clock::now();
  for (int kill = 0; kill < kKills; ++kill) {
    // The writer starts with the value that is not stored, so each finished write changes the item.
    const std::string& next = current == first ? second : first;
    const std::string& after = current == first ? first : second;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (long n = 0; n < 1'000'000; ++n) (void)vault::keychain_set(name, n % 2 ? after : next);
      ::_exit(0);
    }
    sleep_for(std::chrono::nanoseconds(delay(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const std::string now = stored(name);
    ASSERT_TRUE(now == first || now == second) << "after kill " << kill << ": " << now.substr(0, 40);
    if (now != current) ++changes;
    current = now;
  }
  const auto seconds = std::chrono::duration<double>(Clock::now() - loop_started).count();
  std::cout << kKills << " kills in " << seconds << " s, one write taking about "
            << std::chrono::duration<double, std::micro>(write_time).count() << " us; the item changed "
            << changes << " times\n";
  // The writers did get writes done between the kills.
  EXPECT_GT(changes, 0);
  // What the killed writers left behind does not stand in the way of this process.
  ASSERT_TRUE(vault::keychain_set(name, "after the kills"));
  EXPECT_EQ(stored(name), "after the kills");
}

}  // namespace
