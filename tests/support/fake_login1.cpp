#include "support/fake_login1.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::unique_ptr<FakeLogin1> FakeLogin1::start(const std::string& address, const std::string& session_path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid =
      spawn({"/usr/bin/python3", std::string(BRIMLA_SOURCE_DIR) + "/tests/support/fake_login1.py",
             "--address", address, "--session", session_path},
            out[1]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return nullptr;
  }
  std::unique_ptr<FakeLogin1> fake(new FakeLogin1(pid, address));
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (seen.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (seen.find("ready\n") == std::string::npos) return nullptr;
  return fake;
}

FakeLogin1::~FakeLogin1() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool FakeLogin1::emit(const std::string& kind) const {
  // gdbus registers with the bus first; a client that does not would have its call dropped.
  const pid_t pid =
      spawn({"/usr/bin/gdbus", "call", "--address", address_, "--dest", "org.freedesktop.login1",
             "--object-path", "/org/freedesktop/login1", "--method", "ai.brimla.test.Login1.Emit", kind},
            -1);
  if (pid < 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test
