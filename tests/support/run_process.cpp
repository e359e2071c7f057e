/*
 * Spawns a program with its output on two pipes and polls until it ends or the limit passes,
 * gathering both streams meanwhile. The pidfd reports the end of the program itself, whoever still
 * holds the pipes. Afterwards the child is reaped, the pipes are drained once more and the wait
 * status becomes the outcome.
 */
#include "support/run_process.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // end of file, or nothing more for now (the pipes are non-blocking)
  }
}

}  // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, std::chrono::milliseconds limit) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2 makes at 1
  // and 2 do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must stay unchanged until the spawn; env_text below
  // works the same way.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));

  ProcessOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd fds[3] = {{pidfd, POLLIN, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      outcome.timed_out = true;
      break;
    }
    // Waits for the time left but at most a second: 2500 ms left gives 1000, 250 ms left gives
    // 250.
    int n = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    // Emptying the pipes while the program runs matters, because a full pipe would block its
    // writes and it might never end.
    drain(out_pipe[0], outcome.out);
    drain(err_pipe[0], outcome.err);
    if ((fds[0].revents & POLLIN) != 0) break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Picks up output written after the last drain in the loop, such as the final lines before a
  // kill.
  drain(out_pipe[0], outcome.out);
  drain(err_pipe[0], outcome.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (pidfd >= 0) ::close(pidfd);
  if (WIFEXITED(status)) {
    // A program that exits by itself just as the limit passes still counts as timed out, though
    // its exit code is kept.
    outcome.exited = !outcome.timed_out;
    outcome.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.code = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace test
