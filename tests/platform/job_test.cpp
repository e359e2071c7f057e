#include "platform/job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A handle on any process, to see it end without being its parent.
class Watch {
 public:
  explicit Watch(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  // Whether it ends within `limit` (a safety net; a process that is meant to end does so at once).
  bool ends_within(std::chrono::milliseconds limit) const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
};

pid_t read_pid(int fd) {
  pid_t pid = 0;
  if (::read(fd, &pid, sizeof pid) != sizeof pid) return 0;
  return pid;
}

pid_t parent_of(pid_t pid) {
  auto stat = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  return static_cast<pid_t>(std::stol(stat->substr(stat->rfind(')') + 4)));
}

TEST(Job, EndingItEndsDescendantsInTheSessionAndSparesThoseThatLeft) {
  ASSERT_TRUE(enter_job());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  // A child whose own child outlives it: the orphan is handed to this process.
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t orphan = ::fork();
    if (orphan == 0) {
      pid_t self = ::getpid();
      (void)!::write(pipe_fds[1], &self, sizeof self);
      for (;;) ::pause();
    }
    ::_exit(0);
  }
  pid_t orphan = read_pid(pipe_fds[0]);
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);

  pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  // A child that starts a session of its own leaves the job.
  pid_t breakaway = ::fork();
  if (breakaway == 0) {
    ::setsid();
    pid_t self = ::getpid();
    (void)!::write(pipe_fds[1], &self, sizeof self);
    for (;;) ::pause();
  }
  ASSERT_EQ(read_pid(pipe_fds[0]), breakaway);  // its session exists now
  for (int i = 0; i < 500 && parent_of(orphan) != ::getpid(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(parent_of(orphan), ::getpid());

  Watch orphan_watch(orphan), child_watch(child), breakaway_watch(breakaway);
  ASSERT_TRUE(orphan_watch.valid() && child_watch.valid() && breakaway_watch.valid());
  EXPECT_EQ(end_job(), 2U);
  EXPECT_TRUE(orphan_watch.ends_within(30s));
  EXPECT_TRUE(child_watch.ends_within(30s));
  EXPECT_FALSE(breakaway_watch.ends_within(200ms));

  ::kill(breakaway, SIGKILL);
  for (pid_t pid : {orphan, child, breakaway}) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << pid;
  }
  // Nothing is left to end.
  EXPECT_EQ(end_job(), 0U);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(Job, AProcessTiedToItsParentEndsWithIt) {
  int pid_pipe[2];
  int go_pipe[2];
  ASSERT_EQ(::pipe(pid_pipe), 0);
  ASSERT_EQ(::pipe(go_pipe), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t parent = ::getpid();
    pid_t tied = ::fork();
    if (tied == 0) {
      tie_to_parent(static_cast<std::uint32_t>(parent));
      pid_t self = ::getpid();
      (void)!::write(pid_pipe[1], &self, sizeof self);
      for (;;) ::pause();
    }
    char go = 0;
    (void)!::read(go_pipe[0], &go, 1);  // the test says when to end
    ::_exit(0);
  }
  pid_t tied = read_pid(pid_pipe[0]);
  ASSERT_GT(tied, 0);
  Watch watch(tied);
  ASSERT_TRUE(watch.valid());
  EXPECT_FALSE(watch.ends_within(100ms));
  char go = 1;
  ASSERT_EQ(::write(go_pipe[1], &go, 1), 1);
  ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
  EXPECT_TRUE(watch.ends_within(30s));
  for (int fd : {pid_pipe[0], pid_pipe[1], go_pipe[0], go_pipe[1]}) ::close(fd);
}

TEST(Job, AProcessWhoseParentIsAlreadyGoneEndsAtOnce) {
  pid_t child = ::fork();
  if (child == 0) {
    tie_to_parent(static_cast<std::uint32_t>(::getppid()) + 1);  // not its parent: as if it had gone
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace platform
