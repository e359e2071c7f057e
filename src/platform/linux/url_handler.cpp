#include "platform/url_handler.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/signal_stack.h"
#include "base/unique_fd.h"
#include "platform/process.h"

namespace platform {
namespace {

std::filesystem::path url_handler_program() {
#ifdef BRIMLA_TESTING
  if (const char* program = std::getenv("BRIMLA_TEST_URL_HANDLER"); program != nullptr && program[0] == '/') {
    return program;
  }
#endif
  return "/usr/bin/xdg-open";
}

// Collects launched handlers when they end. A handler may live as long as the browser it started (a
// generic handler waits for it), so one thread watches all of them instead of one waiter each, and
// nothing in the application ever waits for a handler.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper;  // lives until the process ends, as its thread does
    return *reaper;
  }

  // Takes the handle of an unreaped child; the child's entry is freed once it has ended.
  void adopt(base::UniqueFd child) {
    std::lock_guard lock(mutex_);
    if (!started_ && !start()) return;  // without the thread the child stays a zombie until we exit
    handed_over_.push_back(std::move(child));
    char wake = 1;
    while (::write(wake_write_.get(), &wake, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  bool start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
    try {
      std::thread([this] {
        base::install_thread_signal_stack();
        run();
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }

  void run() {
    std::vector<base::UniqueFd> watched;
    std::vector<pollfd> entries;
    for (;;) {
      entries.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
      for (const auto& child : watched) entries.push_back(pollfd{child.get(), POLLIN, 0});
      if (::poll(entries.data(), entries.size(), -1) < 0) {
        // Interrupted, or short of memory for a moment: look again, without spinning on a lasting error.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (entries[0].revents != 0) {
        char drain[64];
        while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
        }
        std::lock_guard lock(mutex_);
        for (auto& child : handed_over_) watched.push_back(std::move(child));
        handed_over_.clear();
      }
      // Entries after the first match `watched` as it was when the list was built; new children were
      // appended behind them.
      for (std::size_t i = entries.size() - 1; i >= 1; --i) {
        if (entries[i].revents == 0) continue;
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(watched[i - 1].get()), &info, WEXITED | WNOHANG);
        watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }

  std::mutex mutex_;
  bool started_ = false;
  std::vector<base::UniqueFd> handed_over_;
  base::UniqueFd wake_read_;
  base::UniqueFd wake_write_;
};

}  // namespace

bool launch_url_handler(std::string_view url) {
  SpawnRequest request;
  request.executable = url_handler_program();
  request.program_name = request.executable.filename().string();
  request.arguments = {std::string(url)};
  request.descriptors = {{0, kNullDevice}, {1, kNullDevice}, {2, kNullDevice}};
  request.new_session = true;
  auto child = spawn_process(request);
  if (!child) return false;
  // A second handle of our own for the reaper: the child is ours and not yet collected, so its id
  // still names it.
  base::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(child->pid()), 0U)));
  if (handle) Reaper::instance().adopt(std::move(handle));
  return true;
}

}  // namespace platform
