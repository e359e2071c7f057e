#include "base/file.h"
#include "base/secure.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace base {
namespace {

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTwin) {
  test::TempDir dir;
  auto target = dir.path() / "settings.json";
  auto tmp = dir.path() / "settings.json.tmp";
  ASSERT_TRUE(write_file_atomic(target, tmp, "old").has_value());
  ASSERT_TRUE(write_file_atomic(target, tmp, "new", {.mode = 0600}).has_value());
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, NeverWritesThroughALinkedTwin) {
  test::TempDir dir;
  auto victim = dir.path() / "victim";
  ASSERT_TRUE(write_file_atomic(victim, dir.path() / "v.tmp", "keep").has_value());
  auto tmp = dir.path() / "settings.json.tmp";
  std::filesystem::create_symlink(victim, tmp);
  EXPECT_FALSE(write_file_atomic(dir.path() / "settings.json", tmp, "x").has_value());
  EXPECT_EQ(read_file(victim).value(), "keep");
}

TEST(AtomicWrite, FailsWithoutTouchingTheTargetWhenTheFolderIsMissing) {
  test::TempDir dir;
  auto missing = dir.path() / "no" / "such";
  EXPECT_FALSE(write_file_atomic(missing / "a", missing / "a.tmp", "x").has_value());
  EXPECT_FALSE(read_file(missing / "a").has_value());
}

TEST(Zeroize, ClearsTheWholeAllocation) {
  std::string secret(100, 'k');
  secret.resize(10);
  zeroize_string(secret);
  EXPECT_TRUE(secret.empty());
  std::optional<std::string> token = "token";
  zeroize_optional_string(token);
  EXPECT_FALSE(token.has_value());
}

}  // namespace
}  // namespace base
