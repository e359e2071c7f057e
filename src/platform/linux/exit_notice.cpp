#include "platform/exit_notice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The agreed byte: the exit code the watcher would otherwise have read, as a digit.
constexpr char kOrderlyExit = '0';

// Writes one byte with SIGPIPE held back in this thread, then drops a SIGPIPE that the write raised, so
// that a watcher that has gone cannot end the process on its way out.
void write_without_sigpipe(int fd, char byte) {
  sigset_t pipe_only;
  sigset_t before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

std::expected<ExitNoticePipe, std::error_code> make_exit_notice_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return ExitNoticePipe{base::UniqueFd(fds[0]), ExitNoticeSender(base::UniqueFd(fds[1]))};
}

void ExitNoticeSender::announce() {
  if (!fd_ || announced_) return;
  announced_ = true;
  write_without_sigpipe(fd_.get(), kOrderlyExit);
}

std::optional<ExitNoticeReceiver> ExitNoticeReceiver::claim(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return ExitNoticeReceiver(base::UniqueFd(fd));
}

WatchedExit ExitNoticeReceiver::read_exit(std::chrono::milliseconds patience) const {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    pollfd entry{fd_.get(), POLLIN, 0};
    int n = ::poll(&entry, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (entry.revents & (POLLIN | POLLHUP)) == 0) return WatchedExit::other;
    char byte = 0;
    ssize_t got;
    do {
      got = ::read(fd_.get(), &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && byte == kOrderlyExit ? WatchedExit::orderly : WatchedExit::other;
  }
}

}  // namespace platform
