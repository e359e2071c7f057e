#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "support/files.h"
#include "support/isolated_user.h"
#include "support/random_kills.h"
#include "vault/keychain.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string stored(std::string_view name) {
  auto read = vault::keychain_get(name);
  if (!read.present()) return "<not present>";
  return std::string(read.value.data(), read.value.data() + read.value.size());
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

  test::RandomKills kills(
      [&](int i) { return vault::keychain_set(name, i % 2 ? first : second).has_value(); });
  ASSERT_TRUE(kills.timed());
  SCOPED_TRACE(testing::Message() << "seed " << kills.seed());

  constexpr int kKills = 1000;
  std::string current = stored(name);
  int changes = 0;
  const auto loop_started = Clock::now();
  for (int kill = 0; kill < kKills; ++kill) {
    // The writer starts with the value that is not stored, so each finished write changes the item.
    const std::string& next = current == first ? second : first;
    const std::string& after = current == first ? first : second;
    ASSERT_TRUE(kills.run_and_kill([&](long n) { (void)vault::keychain_set(name, n % 2 ? after : next); }));

    const std::string now = stored(name);
    ASSERT_TRUE(now == first || now == second) << "after kill " << kill << ": " << now.substr(0, 40);
    if (now != current) ++changes;
    current = now;
  }
  const auto seconds = std::chrono::duration<double>(Clock::now() - loop_started).count();
  std::cout << kKills << " kills in " << seconds << " s, one write taking about "
            << std::chrono::duration<double, std::micro>(kills.write_time()).count()
            << " us; the item changed " << changes << " times\n";
  // The writers did get writes done between the kills.
  EXPECT_GT(changes, 0);
  // What the killed writers left behind does not stand in the way of this process.
  ASSERT_TRUE(vault::keychain_set(name, "after the kills"));
  EXPECT_EQ(stored(name), "after the kills");
  // Nor does it pile up: that write removed every twin the killed writers left.
  EXPECT_EQ(test::names_in(*vault::keychain_dir(name)),
            (std::set<std::string>{"install-session.bin", "store.lock"}));
}

}  // namespace
