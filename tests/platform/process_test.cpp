/*
 * Starts real shells and sleeps through spawn_process and checks what they inherit, how their end
 * is reported and who may collect it. Output comes back through pipes, while signal state is read
 * from /proc as the child runs. Waits have a limit of 30 seconds, so a child that hangs fails a
 * test instead of blocking it.
 */
#include "platform/process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Everything up to end of file; what came within the safety limit when the writer never closes.
std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  auto end = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // Polling in steps of 100 ms lets the deadline be checked again even when nothing arrives.
    if (std::chrono::steady_clock::now() > end || ::poll(&entry, 1, 100) < 0) return out;
    // Zero events means that the step timed out. A closed writer does set an event, and the read
    // below then returns 0.
    if (entry.revents == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

platform::SpawnRequest shell_script(const std::string& script, std::vector<std::string> arguments = {}) {
  platform::SpawnRequest request;
  request.executable = "/bin/bash";
  // After -c and its script, bash takes the next word as $0. "script" fills that place, so the
  // caller's arguments start at $1.
  request.arguments = {"-c", script, "script"};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  return request;
}

// The value of a "Name:" line of /proc/<pid>/status.
std::string status_line(std::uint32_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // Two characters follow the name, the colon and a tab.
    if (line.starts_with(name + ":")) return line.substr(name.size() + 2);
  }
  return {};
}

TEST(SpawnProcess, ChildGetsExactlyTheMappedDescriptors) {
  auto in = platform::make_pipe();
  auto out = platform::make_pipe();
  ASSERT_TRUE(in && out);
  // A descriptor without close-on-exec, which a plain exec would pass on.
  int leaky = ::fcntl(in->read.get(), F_DUPFD, 20);
  ASSERT_GE(leaky, 0);
  // Each source takes the other's number in the child: placing one must not overwrite the other.
  const int a = in->read.get();
  const int b = out->write.get();
  platform::SpawnRequest request = shell_script(
      "read -r line <&\"$2\"; { echo \"in:$line\"; [ -e /proc/$$/fd/$3 ] && echo leaked; "
      "readlink /proc/$$/fd/0 /proc/$$/fd/2; } >&\"$1\"",
      {std::to_string(a), std::to_string(b), std::to_string(leaky)});
  // Each pair is the number in the child and then its source here. The child's `a` becomes the
  // output pipe and its `b` the input pipe, so the script reads from $2, which is `b`, and writes
  // to $1, which is `a`.
  request.descriptors = {{a, b}, {b, a}, {0, platform::kNullDevice}, {2, platform::kNullDevice}};

  auto child = platform::spawn_process(request);
  ::close(leaky);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  in->read.reset();
  // read_all sees the end of the output only when no write end is left open, and this process
  // still holds one.
  out->write.reset();
  ASSERT_EQ(::write(in->write.get(), "hello\n", 6), 6);
  in->write.reset();
  // A "leaked" line after the first would show that the extra descriptor had reached the child.
  EXPECT_EQ(read_all(out->read.get()), "in:hello\n/dev/null\n/dev/null\n");
  auto status = child->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 0);
}

TEST(SpawnProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    bool signalled;
    int code;
  };
  for (const auto& c :
       std::vector<Case>{{"exit 7", false, 7}, {"exit 0", false, 0}, {"kill -9 $$", true, SIGKILL}}) {
    auto child = platform::spawn_process(shell_script(c.script));
    ASSERT_TRUE(child.has_value()) << c.script;
    auto status = child->wait(30s);
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(status->signalled, c.signalled) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
    // The first wait took the exit status, and the system hands it out only once.
    EXPECT_FALSE(child->wait(0ms).has_value()) << "collected twice: " << c.script;
  }
  platform::SpawnRequest missing;
  missing.executable = "/nonexistent/program";
  // A program that cannot be started is reported by the spawn itself, not as a child that ends
  // early.
  EXPECT_FALSE(platform::spawn_process(missing).has_value());
}

TEST(SpawnProcess, KilledChildAndOpenedHandlesSeeTheEnd) {
  // With exec the sleep takes over the shell's process, so the kill below hits it directly and
  // leaves no sleeper behind.
  auto child = platform::spawn_process(shell_script("exec sleep 60"));
  ASSERT_TRUE(child.has_value());
  auto watcher = platform::Process::open(child->pid());
  ASSERT_TRUE(watcher.has_value());
  EXPECT_TRUE(child->running());
  EXPECT_EQ(watcher->wait_for_exit(0ms), platform::WaitResult::timed_out);

  // kill returns an error, so false means that it worked.
  EXPECT_FALSE(child->kill());
  // The watcher sees the end before the child has been collected, and without taking the status
  // from the wait that follows.
  EXPECT_EQ(watcher->wait_for_exit(30s), platform::WaitResult::exited);
  auto status = child->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->signalled);
  EXPECT_EQ(status->code, SIGKILL);
  // A watcher cannot collect what is not its child's.
  EXPECT_FALSE(watcher->wait(0ms).has_value());
  EXPECT_FALSE(platform::Process::open(0).has_value());
}

TEST(SpawnProcess, ChildStartsWithDefaultSignalsAndItsOwnSessionWhenAsked) {
  // Dispositions and masks of this process that a child would otherwise inherit.
  struct sigaction ignore {};
  struct sigaction before_term {};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask both survive an exec, so the spawn has to reset them.
  // Both are put back at the end of the test for the tests that run after it.
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before_term), 0);
  sigset_t block;
  sigset_t before_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &before_mask), 0);

  for (bool new_session : {false, true}) {
    platform::SpawnRequest request;
    request.executable = "/bin/sleep";
    request.arguments = {"60"};
    request.new_session = new_session;
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child.has_value());
    // Bits 0 to 30 are the signals 1 to 31; the C library keeps two of the signals above for itself.
    constexpr unsigned long long kStandardSignals = 0x7fffffff;
    // Signal n is bit n - 1: an inherited SIGTERM (15) would show as 0x4000 here, and SIGUSR1 (10)
    // as 0x200 in the next line.
    EXPECT_EQ(std::stoull(status_line(child->pid(), "SigIgn"), nullptr, 16) & kStandardSignals, 0u);
    EXPECT_EQ(std::stoull(status_line(child->pid(), "SigBlk"), nullptr, 16) & kStandardSignals, 0u);
    pid_t session = ::getsid(static_cast<pid_t>(child->pid()));
    if (new_session) {
      // The leader of a new session gives it its own process id.
      EXPECT_EQ(session, static_cast<pid_t>(child->pid()));
    } else {
      EXPECT_EQ(session, ::getsid(0));
    }
    child->kill();
    child->wait(30s);
  }

  ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
  ::sigaction(SIGTERM, &before_term, nullptr);
}

}  // namespace
