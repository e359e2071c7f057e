/*
 * Takes file locks from another process and from threads of this one and checks that holders
 * exclude each other. A lock lasts as long as the object that acquire returns, so the tests use
 * scopes to end it; an empty result means the lock was not taken. The last test goes through
 * write_file_locked, which also clears twins left beside the target.
 */
#include "base/file_lock.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Whether another process could take the lock right now (it runs in a child, which is another process).
bool free_for_another_process(const fs::path& lock_file) {
  const pid_t child = ::fork();
  if (child == 0) {
    // flock ties a lock to the open file description, so the child opens the file anew instead of
    // using an inherited descriptor, which would share the parent's lock. Without O_CREAT a
    // missing lock file counts as not free, and LOCK_NB makes a held lock fail at once.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, KeepsOtherProcessesOutUntilItEnds) {
  test::TempDir dir;
  const fs::path lock_file = dir.path() / "store.lock";
  {
    auto lock = FileLock::acquire(lock_file);
    ASSERT_TRUE(lock.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(free_for_another_process(lock_file));
  }
  // Also shows that the lock file outlives the lock, since the helper does not create it.
  EXPECT_TRUE(free_for_another_process(lock_file));
}

TEST(FileLock, HoldersInThreadsOfOneProcessExcludeEachOther) {
  test::TempDir dir;
  const fs::path lock_file = dir.path() / "store.lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto lock = FileLock::acquire(lock_file);
        if (!lock) {
          // A failed acquire must fail the test too, so it goes into the same counter.
          overlaps.fetch_add(1000);
          return;
        }
        // fetch_add returns the count before the addition: anything but 0 means another thread is
        // inside. The yield gives such a thread a chance to show.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(FileLock, RefusesWhatIsNoRegularFileInTheLocksPlace) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.lock").c_str(), 0600), 0);
  test::write_text(dir.path() / "target", "x");
  fs::create_symlink(dir.path() / "target", dir.path() / "link.lock");
  fs::create_directory(dir.path() / "folder.lock");
  for (const char* name : {"fifo.lock", "link.lock", "folder.lock"}) {
    EXPECT_FALSE(FileLock::acquire(dir.path() / name).has_value()) << name;
  }
}

TEST(FileLock, AWriteUnderTheLockRemovesWhatDeadWritersLeft) {
  test::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const fs::path family = dir.path() / "settings.json.tmp";
  for (const char* leftover : {"settings.json.tmp", "settings.json.77.0.tmp", "settings.json.78.3.tmp"})
    test::write_text(dir.path() / leftover, "left by a writer that died");
  ASSERT_TRUE(write_file_locked(target, family, lock_file_of(target), "new"));
  EXPECT_EQ(test::read_text(target), "new");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // The order of a directory walk is unspecified.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

}  // namespace
}  // namespace base
