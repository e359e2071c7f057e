#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceLock, FirstTakerHoldsItAndLaterTakersSeeItHeld) {
  test::TempDir dir;
  fs::path path = dir.path() / "app.lock";
  EXPECT_EQ(acquire_instance_lock_file(path), InstanceLock::acquired);
  // A second open of the file is a second holder, as another process would be.
  EXPECT_EQ(acquire_instance_lock_file(path), InstanceLock::held_elsewhere);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // The lock is not inherited by programs this process starts.
  int flags = -1;
  for (int fd = 3; fd < 256; ++fd) {
    if (fs::path link = "/proc/self/fd/" + std::to_string(fd);
        fs::is_symlink(link) && fs::read_symlink(link) == path) {
      flags = ::fcntl(fd, F_GETFD);
    }
  }
  EXPECT_NE(flags, -1);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

// A second start finds the running instance's window by the process id in the lock file: the holder's
// executable link cannot be read by other processes once it has made itself non-dumpable.
TEST(SingleInstanceLock, TheHolderLeavesItsProcessIdForASecondStart) {
  test::TempDir dir;
  fs::path path = dir.path() / "app.lock";
  EXPECT_EQ(instance_lock_holder(path), std::nullopt);
  ASSERT_EQ(acquire_instance_lock_file(path), InstanceLock::acquired);
  EXPECT_EQ(instance_lock_holder(path), ::getpid());
  // A later holder replaces the id, whatever the file held before.
  fs::path other = dir.path() / "other.lock";
  test::write_text(other, "99999999999999\n");
  ASSERT_EQ(acquire_instance_lock_file(other), InstanceLock::acquired);
  EXPECT_EQ(instance_lock_holder(other), ::getpid());
  for (const char* junk : {"", "abc\n", "-5\n", "0\n", "12x\n"}) {
    fs::path bad = dir.path() / "bad.lock";
    test::write_text(bad, junk);
    EXPECT_EQ(instance_lock_holder(bad), std::nullopt) << junk;
  }
}

TEST(SingleInstanceLock, FilesPlacedByOthersAreNeverUsed) {
  test::TempDir dir;
  // A link, even to a lock that is held: following it would let anyone who can write the folder make the
  // program believe it already runs.
  fs::path target = dir.path() / "held.lock";
  int holder = ::open(target.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  fs::create_symlink(target, dir.path() / "link.lock");
  EXPECT_EQ(acquire_instance_lock_file(dir.path() / "link.lock"), InstanceLock::unavailable);
  // A second name for a held file.
  fs::create_hard_link(target, dir.path() / "hard.lock");
  EXPECT_EQ(acquire_instance_lock_file(dir.path() / "hard.lock"), InstanceLock::unavailable);
  // Not a regular file.
  fs::create_directory(dir.path() / "folder.lock");
  EXPECT_EQ(acquire_instance_lock_file(dir.path() / "folder.lock"), InstanceLock::unavailable);
  // Another user's file; only root can make one here.
  if (::geteuid() == 0) {
    fs::path foreign = dir.path() / "foreign.lock";
    test::write_text(foreign, "");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(acquire_instance_lock_file(foreign), InstanceLock::unavailable);
  }
  // A folder where nothing can be created.
  EXPECT_EQ(acquire_instance_lock_file(dir.path() / "missing/app.lock"), InstanceLock::unavailable);
  ::close(holder);
}

TEST(SingleInstanceLock, LivesInTheRuntimeFolderElsePerUserInTheTemporaryFolder) {
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(single_instance_lock_path("ai.brimla.windows.single-instance"),
              "/run/user/1000/ai.brimla.windows.single-instance.lock");
  }
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv tmp("TMPDIR", "/var/tmp");
  EXPECT_EQ(single_instance_lock_path("x"), fs::path("/var/tmp/x-" + std::to_string(::geteuid()) + ".lock"));
}

}  // namespace
}  // namespace platform
