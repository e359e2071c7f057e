/*
 * Starts a Python script as a child process and holds it until the object goes away. start reads
 * the script's standard output through a pipe until the ready line appears, and the destructor
 * sends SIGTERM and waits for the exit. run_quietly uses the same spawn helper for programs that
 * are simply run to their end.
 */
#include "support/stand_in_service.h"

#include <chrono>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

// Generous: a loaded machine running the whole suite in parallel may be slow to start Python.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Does no PATH search, so the first argument must be a path to the program. Standard error is left
// as the caller's, so messages from the child stay visible.
std::optional<pid_t> spawn(const std::vector<std::string>& args, int stdout_fd) {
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
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

}  // namespace

std::unique_ptr<StandInService> StandInService::start(const std::string& script,
                                                      const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  std::vector<std::string> command{"/usr/bin/python3",
                                   std::string(BRIMLA_SOURCE_DIR) + "/tests/support/" + script};
  command.insert(command.end(), args.begin(), args.end());
  const auto pid = spawn(command, out[1]);
  ::close(out[1]);
  if (!pid) {
    ::close(out[0]);
    return nullptr;
  }
  // Takes ownership before the wait, so each failure return below also ends and reaps the child.
  std::unique_ptr<StandInService> service(new StandInService(*pid));
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The output is collected in one string, so a ready line split over two reads, such as "rea" and
  // "dy\n", is still found.
  while (seen.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of file here means the script closed its output, so waiting on would be pointless.
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (seen.find("ready\n") == std::string::npos) return nullptr;
  return service;
}

StandInService::~StandInService() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool run_quietly(const std::vector<std::string>& args) {
  const auto pid = spawn(args, -1);
  if (!pid) return false;
  int status = 0;
  // A program ended by a signal has no exit code and counts as a failure.
  return ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test
