#include "shell/setup.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(StagingLeftovers, OnlyOurOwnStagingFoldersAreRemoved) {
  test::TempDir temp;
  test::TempDir outside;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  test::write_text(outside.path() / "kept", "outside");

  auto folder_with_contents = [&](const fs::path& path) {
    test::write_text(path / "Brimla-setup.exe", "MZ");
    test::write_text(path / "nested" / "file", "x");
    fs::create_directory_symlink(outside.path(), path / "link-out");
  };
  auto empty_folder = [](const fs::path& path) { fs::create_directory(path); };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
    bool needs_root = false;  // only root can give a folder away
  };
  const std::vector<Case> cases = {
      {"brimla-update-0123456789abcdef", folder_with_contents, true},
      {"brimla-update-fedcba9876543210", empty_folder, true},
      {"Brimla-update-0123456789abcdef", folder_with_contents, false},
      {"brimla-updatf-0123456789abcdef", empty_folder, false},
      {"brimla-update_0123456789abcdef", empty_folder, false},
      {"brimla-update-0123456789ABCDEF", empty_folder, false},
      {"brimla-update-0123456789abcde", empty_folder, false},
      {"brimla-update-0123456789abcdef0", empty_folder, false},
      {"brimla-update-0123456789abcdeg", empty_folder, false},
      {"brimla-update-", empty_folder, false},
      {"brimla-update-1111111111111111", [](const fs::path& path) { test::write_text(path, "a file"); },
       false},
      {"brimla-update-2222222222222222",
       [&](const fs::path& path) { fs::create_directory_symlink(outside.path(), path); }, false},
      {"brimla-update-3333333333333333",
       [](const fs::path& path) {
         fs::create_directory(path);
         ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
       },
       false, true},
  };
  for (const Case& c : cases) {
    if (!c.needs_root || ::geteuid() == 0) c.make(temp.path() / c.name);
  }

  shell::remove_staging_leftovers();

  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    EXPECT_EQ(test::entry_exists(temp.path() / c.name), !c.removed) << c.name;
  }
  // Links are removed or kept as links, never followed.
  EXPECT_EQ(test::read_text(outside.path() / "kept"), "outside");
}

}  // namespace
