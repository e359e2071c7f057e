/*
 * Starts, watches and ends processes, and carries bytes to and from them through descriptors. A
 * process is held by a pidfd, which keeps naming the same process even after its number is reused.
 * Spawning checks the requested descriptors, builds a list of actions for the child, starts it and
 * only then opens its pidfd. Waiting polls that descriptor, and an exit status is collected only
 * after the poll reports the end. The remaining functions handle the standard streams and the path
 * of the running program.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}
// The posix_spawn family returns its error code instead of setting errno, so those results come
// through here and not through last_error.
std::error_code error_of(int code) {
  return {code, std::system_category()};
}

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

// Straight system calls: this C library's <sys/pidfd.h> declares its wrappers without C linkage.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
int send_signal_to(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// posix_spawn's attribute and action records, released on every path out.
struct SpawnRecords {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // Set only after the matching init succeeds, since destroying a record that was never
  // initialised is undefined.
  bool have_actions = false;
  bool have_attributes = false;
  SpawnRecords() = default;
  SpawnRecords(const SpawnRecords&) = delete;
  SpawnRecords& operator=(const SpawnRecords&) = delete;
  ~SpawnRecords() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::expected<Process, std::error_code> Process::open(std::uint32_t pid) {
  // A number above INT_MAX would turn negative when converted to pid_t.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::no_such_process));
  }
  base::UniqueFd fd(open_pidfd(static_cast<pid_t>(pid)));
  if (!fd) return std::unexpected(last_error());
  return Process(std::move(fd), pid);
}

WaitResult Process::wait_for_exit(std::chrono::milliseconds timeout) const {
  if (!pidfd_) return WaitResult::failed;
  // A process handle becomes readable once the process has ended.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is worked out anew after each interruption, so signals don't extend the
    // wait. A deadline already past becomes 0, which still polls once and can report an exit.
    int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int n = ::poll(&entry, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::failed;
    if (n == 0) return WaitResult::timed_out;
    if ((entry.revents & POLLIN) != 0) return WaitResult::exited;
    return WaitResult::failed;
  }
}

// Collects the status of a child of this process and reaps it, so a second call finds none.
// Watching with wait_for_exit also works for processes that are not children. Nothing is returned
// on a timeout or when there is no status to collect.
std::optional<ExitStatus> Process::wait(std::chrono::milliseconds timeout) {
  if (wait_for_exit(timeout) != WaitResult::exited) return std::nullopt;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
  // For a child ended by a signal, si_status holds the signal number instead of an exit code.
  return ExitStatus{true, info.si_status};
}

// Only sends the signal: a child must still be waited for to be reaped.
std::error_code Process::kill() const {
  if (send_signal_to(pidfd_.get(), SIGKILL) != 0) return last_error();
  return {};
}

std::expected<Process, std::error_code> spawn_process(const SpawnRequest& given) {
  // A copy, because standard streams may be added to it and argv needs writable strings that live
  // until the spawn.
  SpawnRequest request = given;
  if (request.inherit_standard_streams) {
    for (int fd = 0; fd <= 2; ++fd) {
      bool named =
          std::ranges::any_of(request.descriptors, [fd](const ChildDescriptor& d) { return d.child == fd; });
      // A standard stream that is closed here becomes the null device in the child, so the first
      // file the child opens doesn't land on that number.
      if (!named) request.descriptors.push_back({fd, is_open(fd) ? fd : kNullDevice});
    }
  }
  // Every source descriptor is first copied above the highest child number, so that placing one
  // descriptor never overwrites a source that another still needs.
  int highest = -1;
  for (const auto& d : request.descriptors) {
    if (d.child < 0 || (d.parent < 0 && d.parent != kNullDevice)) {
      return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    }
    for (const auto& other : request.descriptors) {
      if (&other != &d && other.child == d.child)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    highest = std::max(highest, d.child);
  }

  SpawnRecords records;
  if (int rc = posix_spawn_file_actions_init(&records.actions); rc != 0) return std::unexpected(error_of(rc));
  records.have_actions = true;
  if (int rc = posix_spawnattr_init(&records.attributes); rc != 0) return std::unexpected(error_of(rc));
  records.have_attributes = true;

  // The actions run in the child during posix_spawn, so these copies must stay open until it
  // returns. To swap 0 and 1, highest is 1 and both sources are copied to numbers from 2 up;
  // without that, the first dup2 would destroy the second one's source.
  std::vector<base::UniqueFd> lifted;
  lifted.reserve(request.descriptors.size());
  for (const auto& d : request.descriptors) {
    int rc;
    if (d.parent == kNullDevice) {
      rc = posix_spawn_file_actions_addopen(&records.actions, d.child, "/dev/null", O_RDWR, 0);
    } else {
      base::UniqueFd copy(::fcntl(d.parent, F_DUPFD_CLOEXEC, highest + 1));
      if (!copy) return std::unexpected(last_error());
      // dup2 onto the child number clears close-on-exec there; the copy itself stays close-on-exec.
      rc = posix_spawn_file_actions_adddup2(&records.actions, copy.get(), d.child);
      lifted.push_back(std::move(copy));
    }
    if (rc != 0) return std::unexpected(error_of(rc));
  }
  // Close whatever else the child would inherit: the gaps below the highest child number, then the rest.
  for (int fd = 0; fd < highest; ++fd) {
    bool mapped =
        std::ranges::any_of(request.descriptors, [fd](const ChildDescriptor& d) { return d.child == fd; });
    if (!mapped) {
      if (int rc = posix_spawn_file_actions_addclose(&records.actions, fd); rc != 0)
        return std::unexpected(error_of(rc));
    }
  }
  // Actions run in the order they were added, so the closes must follow every dup2. This one also
  // closes the lifted copies, which all lie above highest.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&records.actions, highest + 1); rc != 0) {
    return std::unexpected(error_of(rc));
  }

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked signal mask and ignored signals both survive exec. Resetting them keeps the caller's
  // choices, such as a blocked SIGPIPE, from leaking into the new program.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigmask(&records.attributes, &none);
  posix_spawnattr_setsigdefault(&records.attributes, &all);
  if (int rc = posix_spawnattr_setflags(&records.attributes, flags); rc != 0)
    return std::unexpected(error_of(rc));

  std::string program_name =
      request.program_name.empty() ? request.executable.string() : request.program_name;
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(program_name.data());
  for (auto& argument : request.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, request.executable.c_str(), &records.actions, &records.attributes,
                             argv.data(), environ);
      rc != 0) {
    return std::unexpected(error_of(rc));
  }
  // The child cannot be reaped behind our back before this (it is ours and not yet waited for), so the
  // handle names exactly the process just started.
  base::UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    auto ec = last_error();
    // A child that cannot be watched cannot be ended later either: end it now rather than leave it loose.
    if (ec.value() != ESRCH) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return std::unexpected(ec);
  }
  return Process(std::move(pidfd), static_cast<std::uint32_t>(pid));
}

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  // Both ends are close-on-exec, so another program started meanwhile doesn't inherit them and
  // hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

bool write_all_to_handle(int fd, std::span<const std::uint8_t> bytes) {
  // SIGPIPE goes to the writing thread: held back here, and one that the write raised is dropped, unless
  // one was pending before.
  sigset_t pipe_only;
  sigset_t before;
  sigset_t pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  bool broken = false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The pending signal must be taken before the old mask returns, or it would be delivered at that
  // moment. The zero timeout means this never waits for one.
  if (broken && !was_pending) {
    timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done == bytes.size();
}

std::expected<std::size_t, std::error_code> read_from_handle(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // Zero means the end of the input, or an empty buffer; a short read is returned as it is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Moves the real input and output to private descriptors and puts the null device in their place.
// Later reads from descriptor 0 then see the end of input, and stray output to 1 is discarded
// instead of mixing with the caller's data.
std::optional<StandardStreams> take_standard_streams() {
  StandardStreams streams{base::UniqueFd(::fcntl(0, F_DUPFD_CLOEXEC, 3)),
                          base::UniqueFd(::fcntl(1, F_DUPFD_CLOEXEC, 3))};
  base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // Passing this check means 0 and 1 were both open, so the null device got a different number and
  // can be copied onto them.
  if (!streams.input || !streams.output || !null) return std::nullopt;
  for (int fd = 0; fd <= 1; ++fd) {
    int rc;
    do {
      rc = ::dup2(null.get(), fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::nullopt;
  }
  return streams;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without saying so. A full buffer is therefore doubled and read
    // again, from 256 up to 65536 bytes.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  // The system marks an executable whose file was replaced or removed (an update) with this suffix; the
  // path the program was started from is what callers mean.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat st {};
  // If a file with this full name exists, the suffix is part of its real name and stays.
  if (buffer.ends_with(kDeleted) && ::lstat(buffer.c_str(), &st) != 0)
    buffer.resize(buffer.size() - kDeleted.size());
  if (buffer.empty() || buffer.front() != '/') return std::nullopt;
  return std::filesystem::path(buffer);
}

std::filesystem::path running_executable_image() {
  // Opening this link reaches the image that is running, even after the file at its path was
  // replaced or removed.
  return "/proc/self/exe";
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t parent_process_id() {
  return static_cast<std::uint32_t>(::getppid());
}

}  // namespace platform
