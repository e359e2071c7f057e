/*
 * Exercises the file helpers against real files in a temporary folder. Atomic writes go through a
 * temporary twin that the caller names, and the cases cover what happens to target and twin on
 * success, on a clash and when a symbolic link stands in the way. The rest covers reading secret
 * files, creating private folders and new files, and clearing strings.
 */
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
  // The second write must both replace the content and give the target the requested mode,
  // whatever mode the first write left.
  ASSERT_TRUE(write_file_atomic(target, tmp, "new", {.mode = 0600}).has_value());
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, NeverWritesThroughALinkedTwin) {
  test::TempDir dir;
  auto victim = dir.path() / "victim";
  ASSERT_TRUE(write_file_atomic(victim, dir.path() / "v.tmp", "keep").has_value());
  auto tmp = dir.path() / "settings.json.tmp";
  // The twin's path already leads to another file. Opening it in the ordinary way would follow the
  // link and overwrite that file, so the write has to fail instead.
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

TEST(AtomicWrite, AnExclusiveTwinThatExistsIsLeftAlone) {
  test::TempDir dir;
  auto target = dir.path() / "item.bin";
  // Stands for the twin of a second writer. With exclusive_twin the call must neither reuse nor
  // delete it, since the other writer may still be filling it.
  auto tmp = dir.path() / "item.1.tmp";
  ASSERT_TRUE(write_file_atomic(tmp, dir.path() / "t.tmp", "another writer's").has_value());
  auto written = write_file_atomic(target, tmp, "x", {.exclusive_twin = true});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(tmp).value(), "another writer's");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AtomicWrite, WithoutReplaceOnlyCreates) {
  test::TempDir dir;
  auto target = dir.path() / "item.bin";
  auto tmp = dir.path() / "item.tmp";
  ASSERT_TRUE(write_file_atomic(target, tmp, "first", {.replace = false}).has_value());
  auto again = write_file_atomic(target, tmp, "second", {.replace = false});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(target).value(), "first");
  // The refused write had its own twin, and that is cleaned up even though the target stayed as it
  // was.
  EXPECT_FALSE(std::filesystem::exists(tmp));
  // A link in the target's place counts as existing too, even when it leads nowhere.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "linked.bin");
  EXPECT_FALSE(write_file_atomic(dir.path() / "linked.bin", tmp, "x", {.replace = false}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

TEST(SecretFile, ReadsWholeFilesOfAnySize) {
  test::TempDir dir;
  // Covers the empty file, which must read as success with no bytes, and one larger than 64 KiB,
  // so that a read stopping after one buffer of that size would show.
  for (std::size_t size : {0u, 1u, 70000u}) {
    const std::string content(size, 's');
    ASSERT_TRUE(write_file_atomic(dir.path() / "f", dir.path() / "f.tmp", content).has_value());
    auto read = read_secret_file(dir.path() / "f");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->data(), read->data() + read->size()), content);
  }
  auto missing = read_secret_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(PrivateDirectories, CreatesMissingFoldersForTheOwnerOnly) {
  test::TempDir dir;
  // Gives the parent a mode other than 0700, so that a call which also tightened existing folders
  // would be caught below.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  auto deep = dir.path() / "a" / "b" / "c";
  // The result is false on success and compares equal to a std::errc on failure, hence the
  // inverted assertion.
  ASSERT_FALSE(create_private_directories(deep));
  for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // existing folders keep their permissions
  // Repeating the call on folders that exist is a success, not file_exists.
  EXPECT_FALSE(create_private_directories(deep));
  ASSERT_TRUE(write_file_atomic(dir.path() / "file", dir.path() / "file.tmp", "x").has_value());
  EXPECT_EQ(create_private_directories(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

TEST(NewFile, IsCreatedOnlyWhereNothingIs) {
  test::TempDir dir;
  auto path = dir.path() / "marker";
  ASSERT_FALSE(create_new_file(path, 0600));
  EXPECT_EQ(read_file(path).value(), "");
  EXPECT_EQ(create_new_file(path, 0600), std::errc::file_exists);
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  // The link leads nowhere, so a creation that followed it would succeed and make the file at its
  // far end; the next check rules that out.
  EXPECT_EQ(create_new_file(dir.path() / "link", 0600), std::errc::file_exists);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

TEST(Zeroize, ClearsTheWholeAllocation) {
  std::string secret(100, 'k');
  // Shrinking keeps the buffer, so most of the old characters still lie beyond the new end when
  // the string is cleared.
  secret.resize(10);
  zeroize_string(secret);
  EXPECT_TRUE(secret.empty());
  std::optional<std::string> token = "token";
  zeroize_optional_string(token);
  EXPECT_FALSE(token.has_value());
}

}  // namespace
}  // namespace base
