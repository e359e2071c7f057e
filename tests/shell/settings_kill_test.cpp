#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/file.h"
#include "shell/settings.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

void sleep_for(std::chrono::nanoseconds duration) {
  timespec ts{static_cast<time_t>(duration.count() / 1'000'000'000),
              static_cast<long>(duration.count() % 1'000'000'000)};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

// A writer killed at any moment of its saves leaves settings.json with the old or the new record, never a
// torn one, and the next save is not blocked by the twin it left.
TEST(SettingsKill, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  shell::Settings first;
  first.lock_after_minutes = 1;
  shell::Settings second;
  second.lock_after_minutes = 4'000'000'000u;  // a longer text, so a torn file could pass for neither
  second.channel = "beta";
  const std::string first_text = *shell::settings_file_text(first);
  const std::string second_text = *shell::settings_file_text(second);
  ASSERT_TRUE(shell::save_settings_to(path, first));

  const auto started = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(shell::save_settings_to(path, i % 2 ? first : second));
  const auto write_time = (Clock::now() - started) / 10;
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, std::chrono::nanoseconds(write_time).count() * 2);
  SCOPED_TRACE(testing::Message() << "seed " << seed);

  int changes = 0;
  std::string current = *base::read_file(path);
  for (int kill = 0; kill < 1000; ++kill) {
    const bool next_is_second = current == first_text;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (long n = 0; n < 1'000'000; ++n) {
        (void)shell::save_settings_to(path, (n % 2 == 0) == next_is_second ? second : first);
      }
      ::_exit(0);
    }
    sleep_for(std::chrono::nanoseconds(delay(random)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

    auto now = base::read_file(path);
    ASSERT_TRUE(now) << "after kill " << kill;
    ASSERT_TRUE(*now == first_text || *now == second_text) << "after kill " << kill << ": " << *now;
    EXPECT_EQ(shell::load_settings_from(path), *now == first_text ? first : second);
    if (*now != current) ++changes;
    current = *now;
  }
  EXPECT_GT(changes, 0);
  ASSERT_TRUE(shell::save_settings_to(path, first));
  EXPECT_EQ(shell::load_settings_from(path), first);
}

}  // namespace
