#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/file.h"
#include "state/settings.h"
#include "support/files.h"
#include "support/random_kills.h"
#include "support/temp_dir.h"

namespace {

// A writer killed at any moment of its saves leaves settings.json with the old or the new record, never a
// torn one, and the next save is not blocked by the twin it left, and removes it.
TEST(SettingsKill, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const auto path = dir.path() / "settings.json";
  state::Settings first;
  first.lock_after_minutes = 1;
  state::Settings second;
  second.lock_after_minutes = 4'000'000'000u;  // a longer text, so a torn file could pass for neither
  second.channel = "beta";
  const std::string first_text = *state::settings_file_text(first);
  const std::string second_text = *state::settings_file_text(second);
  ASSERT_TRUE(state::save_settings_to(path, first));

  test::RandomKills kills(
      [&](int i) { return state::save_settings_to(path, i % 2 ? first : second).has_value(); });
  ASSERT_TRUE(kills.timed());
  SCOPED_TRACE(testing::Message() << "seed " << kills.seed());

  int changes = 0;
  std::string current = *base::read_file(path);
  for (int kill = 0; kill < 1000; ++kill) {
    const bool next_is_second = current == first_text;
    ASSERT_TRUE(kills.run_and_kill([&](long n) {
      (void)state::save_settings_to(path, (n % 2 == 0) == next_is_second ? second : first);
    }));

    auto now = base::read_file(path);
    ASSERT_TRUE(now) << "after kill " << kill;
    ASSERT_TRUE(*now == first_text || *now == second_text) << "after kill " << kill << ": " << *now;
    EXPECT_EQ(state::load_settings_from(path), *now == first_text ? first : second);
    if (*now != current) ++changes;
    current = *now;
  }
  EXPECT_GT(changes, 0);
  ASSERT_TRUE(state::save_settings_to(path, first));
  EXPECT_EQ(state::load_settings_from(path), first);
  // The twins the killed writers left went with that save: nothing piles up.
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"settings.json", "settings.json.lock"}));
}

}  // namespace
