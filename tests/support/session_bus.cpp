/*
 * Runs dbus-daemon and gnome-keyring-daemon as child processes and ends each one through the
 * object that holds its pid. SessionBus::start writes a configuration, launches the bus and takes
 * the address the daemon prints. Keyring::start passes that address to its own daemon through the
 * environment, then asks the bus until the service name has an owner; each such question is a
 * short-lived dbus-send child. A Keyring keeps a reference to its SessionBus and uses it while
 * stopping, so the bus must outlive the keyring.
 */
#include "support/session_bus.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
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

// Generous: a loaded machine running the whole suite in parallel may be slow to start a daemon.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Starts `argv` with the given descriptors as its standard input and output (-1: the null device).
std::optional<pid_t> spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    // Callers open their pipes close-on-exec. The duplicate made here does not carry that flag, so
    // the child keeps this end as descriptor 0 and loses the originals.
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until the spawn call returns.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Looks the program up in PATH and reports failure in its return value, not through errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

void end_process(pid_t pid) {
  // kill takes 0 and negative values as process groups or as every process it may signal, so these
  // must never get that far.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Up to 200 checks 25 ms apart give the process about five seconds to leave by itself. The
  // waitpid that sees it end also reaps it, so no zombie is left.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Reads one line from `fd`, waiting at most until `deadline`.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A remainder below one millisecond is cut to 0 and counts as expired. This also keeps a
    // negative timeout away from poll, which would wait without limit.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // Timeouts and interrupted calls both go back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    // End of file before a newline is a failure, even when part of a line has arrived.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

bool wait_for(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::start(const std::filesystem::path& folder) {
  const auto config = folder / "session.conf";
  {
    // The inner scope closes the file, and so flushes it, before the daemon is started to read it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << (folder / "bus").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // The address is printed to descriptor 1, the pipe. The parent closes its own write end straight
  // afterwards, so a daemon that exits early shows up as end of file and not as a wait for the
  // whole limit.
  auto pid =
      spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, -1, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return nullptr;
  }
  auto address = read_line(fds[0], std::chrono::steady_clock::now() + kStartTimeout);
  ::close(fds[0]);
  if (!address || address->empty()) {
    end_process(*pid);
    return nullptr;
  }
  return std::unique_ptr<SessionBus>(new SessionBus(*pid, *address));
}

SessionBus::~SessionBus() {
  end_process(pid_);
}

// Reads the child's output to its end before reaping it, so the child cannot block on a full pipe.
// A failure to ask answers false, just like a name without an owner.
bool SessionBus::name_has_owner(const std::string& name) const {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  auto pid = spawn({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                   -1, fds[1]);
  ::close(fds[1]);
  std::string reply;
  if (pid) {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(*pid, nullptr, 0);
  }
  ::close(fds[0]);
  return reply.find("boolean true") != std::string::npos;
}

std::unique_ptr<Keyring> Keyring::start(const SessionBus& bus) {
  const char* old_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::optional<std::string> saved = old_address ? std::optional<std::string>(old_address) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  int fds[2];
  std::optional<pid_t> pid;
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, fds[0], -1);
    ::close(fds[0]);
    // The password of the login keyring, read from standard input up to its end.
    static constexpr char kPassword[] = "test-password";
    [[maybe_unused]] ssize_t n = ::write(fds[1], kPassword, sizeof kPassword - 1);
    ::close(fds[1]);
  }
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (!pid) return nullptr;
  // Owned before the wait, so that giving up below runs the destructor, which stops the daemon.
  std::unique_ptr<Keyring> keyring(new Keyring(*pid, bus));
  if (!wait_for([&] { return bus.name_has_owner("org.freedesktop.secrets"); })) return nullptr;
  return keyring;
}

void Keyring::stop() {
  if (pid_ <= 0) return;
  end_process(pid_);
  // Makes a second call do nothing, as when the destructor follows an explicit stop.
  pid_ = -1;
  wait_for([&] { return !bus_.name_has_owner("org.freedesktop.secrets"); });
}

}  // namespace test
