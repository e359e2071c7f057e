// Starts the built executable in each of its roles, with a private home, and watches what it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The refusal as a start without a display shows it: the box's caption, then its whole text.
constexpr std::string_view kRefusalText =
    "Brimla: Brimla can't start safely on this PC.\n\nA Windows setting changes how Brimla's window runs. "
    "Brimla won't open with it in place. Ask whoever manages this PC to remove the Microsoft Edge WebView2 "
    "policy for Brimla, then open Brimla again.\n";
// A start that finds no display to open its window on.
constexpr int kNoDisplayExitStatus = 1;

// A listener on 127.0.0.1 with a port of the system's choosing.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  // Everything one connection sent, when one is waiting; the sender has ended by the time this is asked.
  std::optional<std::string> take_connection() {
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    int connection = ::accept(fd_, nullptr, nullptr);
    if (connection < 0) return std::nullopt;
    ::fcntl(connection, F_SETFL, 0);
    std::string received;
    char buffer[1024];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    ::close(connection);
    return received;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on which nobody listens: one the system handed out and that was closed again.
std::uint16_t closed_port() {
  Listener listener;
  return listener.port();
}

class Launch : public testing::Test {
 protected:
  Launch() {
    for (const char* sub :
         {"home", "config", "data", "cache", "local", "runtime", "tmp", "machine", "programdata"}) {
      fs::create_directories(dir_.path() / sub);
    }
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
  }

  fs::path path(std::string_view sub) const { return dir_.path() / sub; }
  fs::path handoff_file() const { return path("local/ai.brimla.windows/google-oauth-handoff.json"); }
  fs::path desktop_entry() const { return path("data/applications/ai.brimla.windows.desktop"); }
  fs::path machine_key(std::string_view policy) const {
    return path("machine/Software/Policies/Microsoft/Edge/WebView2") / policy;
  }
  fs::path user_key(std::string_view policy) const {
    return path("config/ai.brimla.windows/policies/Software/Policies/Microsoft/Edge/WebView2") / policy;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + path("home").string(),
        "XDG_CONFIG_HOME=" + path("config").string(),
        "XDG_DATA_HOME=" + path("data").string(),
        "XDG_CACHE_HOME=" + path("cache").string(),
        "LOCALAPPDATA=" + path("local").string(),
        "TMPDIR=" + path("tmp").string(),
        "BRIMLA_TEST_MACHINE_POLICIES=" + path("machine").string(),
        "BRIMLA_TEST_PROGRAM_DATA=" + path("programdata").string(),
        "LANG=C.UTF-8",
    };
    if (with_runtime_dir_) env.push_back("XDG_RUNTIME_DIR=" + path("runtime").string());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    }
    return env;
  }

  test::ProcessOutcome run(const std::vector<std::string>& arguments) const {
    return test::run_process(BRIMLA_EXE, arguments, environment());
  }

  test::TempDir dir_;
  bool with_runtime_dir_ = true;
};

std::string label(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) text += "'" + a + "' ";
  return text;
}

TEST_F(Launch, HelperRolesWithoutTheirArgumentEndAtOnceWithZero) {
  // A valid hand-off file and a listener: a callback start without a URL must not use them.
  Listener listener;
  test::write_text(handoff_file(), fmt::format(R"({{"port":{},"nonce":"n"}})", listener.port()));
  for (const auto& arguments :
       std::initializer_list<std::vector<std::string>>{{"--crash-sweeper", "+abc"},
                                                       {"--crash-sweeper", "-1"},
                                                       {"--crash-sweeper", ""},
                                                       {"--crash-sweeper", "4294967296"},
                                                       {"--crash-sweeper", "12a"},
                                                       {"--crash-sweeper"},
                                                       {"--google-oauth-callback"}}) {
    auto outcome = run(arguments);
    EXPECT_TRUE(outcome.exited) << label(arguments);
    EXPECT_EQ(outcome.code, 0) << label(arguments);
    EXPECT_EQ(outcome.err, "") << label(arguments);
    // None of the application's steps ran.
    EXPECT_FALSE(fs::exists(desktop_entry())) << label(arguments);
    EXPECT_FALSE(fs::exists(path("runtime/ai.brimla.windows.single-instance.lock"))) << label(arguments);
  }
  EXPECT_EQ(listener.take_connection(), std::nullopt);
}

TEST_F(Launch, SigningHelperWithNoRequestEndsAsABadRequest) {
  auto outcome = run({"--hello-sign", std::to_string(::getpid())});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 12);
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(Launch, CallbackStartSendsOneLineToTheWaitingInstance) {
  Listener listener;
  test::write_text(
      handoff_file(),
      fmt::format(R"({{"nonce":"N0nce_-x","extra":{{"a":[1]}},"port":{},"more":"x"}})", listener.port()));
  const std::string url = "brimla-oauth:/callback?code=4/0Ab\"c&state=s%20t";
  auto outcome = run({"--google-oauth-callback", url, "ignored"});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(listener.take_connection(),
            "{\"nonce\":\"N0nce_-x\",\"url\":\"brimla-oauth:/callback?code=4/0Ab\\\"c&state=s%20t\"}\n");
  EXPECT_EQ(listener.take_connection(), std::nullopt);
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(Launch, CallbackStartWithoutAUsableHandoffEndsSilently) {
  Listener listener;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file
    bool fifo = false;                // a FIFO in the file's place, which nobody writes to
  };
  for (const auto& c : std::initializer_list<Case>{
           {"absent", std::nullopt},
           {"a FIFO in its place", std::nullopt, true},
           {"malformed", fmt::format(R"({{"port":{},"nonce":"n")", listener.port())},
           {"repeated field", fmt::format(R"({{"port":{0},"port":{0},"nonce":"n"}})", listener.port())},
           {"port 0", R"({"port":0,"nonce":"n"})"},
           {"nobody listening", fmt::format(R"({{"port":{},"nonce":"n"}})", closed_port())},
       }) {
    std::error_code ignored;
    fs::remove(handoff_file(), ignored);
    if (c.file) test::write_text(handoff_file(), *c.file);
    if (c.fifo) {
      fs::create_directories(handoff_file().parent_path());
      ASSERT_EQ(::mkfifo(handoff_file().c_str(), 0600), 0);
    }
    auto outcome = run({"--google-oauth-callback", "brimla-oauth:/callback?code=1"});
    EXPECT_TRUE(outcome.exited) << c.what;
    EXPECT_EQ(outcome.code, 0) << c.what;
    EXPECT_EQ(outcome.out + outcome.err, "") << c.what;
    EXPECT_EQ(listener.take_connection(), std::nullopt) << c.what;
  }
}

TEST_F(Launch, PolicyNamingTheProgramRefusesTheStart) {
  // The executable's name in other letter case, under the machine-wide key.
  std::string name = fs::path(BRIMLA_EXE).filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::write_text(machine_key("UserDataFolder") / name, "/tmp/elsewhere");
  auto outcome = run({});
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 78);
  EXPECT_EQ(outcome.err, kRefusalText);
  // The steps before the scan ran: this was an application start.
  EXPECT_TRUE(fs::exists(desktop_entry()));

  // A switch in other letter case is no switch: the same start.
  outcome = run({"--CRASH-SWEEPER", "123"});
  EXPECT_EQ(outcome.code, 78);
  EXPECT_EQ(outcome.err, kRefusalText);
}

TEST_F(Launch, PolicyKeyThatCannotBeOpenedRefusesTheStart) {
  fs::path key = user_key("BrowserExecutableFolder");
  if (::geteuid() == 0) {
    // Permissions do not stop root: a key that is no folder cannot be opened either.
    test::write_text(key, "");
  } else {
    fs::create_directories(key);
    fs::permissions(key, fs::perms::none);
  }
  auto outcome = run({});
  EXPECT_EQ(outcome.code, 78);
  EXPECT_EQ(outcome.err, kRefusalText);
  fs::permissions(key, fs::perms::owner_all);
}

TEST_F(Launch, PolicyKeysForOtherProgramsDoNotStopTheStart) {
  fs::create_directories(machine_key("UserDataFolder"));
  test::write_text(machine_key("BrowserExecutableFolder") / "msedge.exe", "C:\\x");
  test::write_text(user_key("AdditionalBrowserArguments") / "other", "--x");
  auto outcome = run({});
  // Without a display the start goes on to the host, which cannot open one.
  EXPECT_EQ(outcome.code, kNoDisplayExitStatus);
  EXPECT_EQ(outcome.err.find("can't start safely"), std::string::npos) << outcome.err;
}

TEST_F(Launch, StartingWithoutADisplaySaysWhichOneIsMissing) {
  struct Case {
    std::vector<std::string> display;  // added to the environment
    std::string line;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, "Brimla: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
           {{"DISPLAY="},
            "Brimla: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
           {{"DISPLAY=:97531"}, "Brimla: cannot open the display (DISPLAY=:97531)\n"},
           {{"DISPLAY=:97531", "WAYLAND_DISPLAY=brimla-none"},
            "Brimla: cannot open the display (WAYLAND_DISPLAY=brimla-none, DISPLAY=:97531)\n"},
       }) {
    auto env = environment();
    env.insert(env.end(), c.display.begin(), c.display.end());
    auto outcome = test::run_process(BRIMLA_EXE, {}, env);
    EXPECT_TRUE(outcome.exited) << c.line;
    // A plain failure: neither the wipe's status nor the refusal's.
    EXPECT_EQ(outcome.code, kNoDisplayExitStatus) << c.line;
    EXPECT_EQ(outcome.err, c.line);
    EXPECT_EQ(outcome.out, "") << c.line;
  }
}

// LD_BIND_NOW has the loader bind every call of the executable and its libraries at the start: each role
// must end exactly as it does without it, the ones that load the toolkit or the engine included.
TEST_F(Launch, EveryRoleEndsAsItDoesWhenTheLoaderBindsEveryCallAtTheStart) {
  Listener listener;
  test::write_text(handoff_file(), fmt::format(R"({{"port":{},"nonce":"n"}})", listener.port()));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> display;  // added to the environment
    bool refusing_policy;
    int code;
    bool sends_line = false;
  };
  const Case cases[] = {
      {"signing helper without a request", {"--hello-sign", std::to_string(::getpid())}, {}, false, 12},
      {"hand-off sender", {"--google-oauth-callback", "brimla-oauth:/callback?code=1"}, {}, false, 0, true},
      // The engine is loaded before the display is opened.
      {"application without a display", {}, {}, false, kNoDisplayExitStatus},
      {"application with a display that does not open", {}, {"DISPLAY=:97531"}, false, kNoDisplayExitStatus},
      // The refusal box loads the toolkit alone.
      {"application refused by a policy", {}, {"DISPLAY=:97531"}, true, 78},
  };
  for (const Case& c : cases) {
    if (c.refusing_policy) test::write_text(machine_key("UserDataFolder") / "*", "");
    std::vector<test::ProcessOutcome> outcomes;
    std::vector<std::optional<std::string>> sent;
    for (bool bind_now : {false, true}) {
      auto env = environment();
      env.insert(env.end(), c.display.begin(), c.display.end());
      if (bind_now) env.emplace_back("LD_BIND_NOW=1");
      outcomes.push_back(test::run_process(BRIMLA_EXE, c.arguments, env));
      sent.push_back(listener.take_connection());
    }
    if (c.refusing_policy) fs::remove(machine_key("UserDataFolder") / "*");
    EXPECT_TRUE(outcomes[0].exited) << c.what;
    EXPECT_EQ(outcomes[0].code, c.code) << c.what;
    EXPECT_EQ(outcomes[1].exited, outcomes[0].exited) << c.what;
    EXPECT_EQ(outcomes[1].code, outcomes[0].code) << c.what;
    EXPECT_EQ(outcomes[1].out, outcomes[0].out) << c.what;
    EXPECT_EQ(outcomes[1].err, outcomes[0].err) << c.what;
    EXPECT_EQ(sent[0].has_value(), c.sends_line) << c.what;
    EXPECT_EQ(sent[1], sent[0]) << c.what;
  }
}

TEST_F(Launch, SecondStartEndsWithZeroBeforeAnyOtherStep) {
  for (bool runtime_dir : {true, false}) {
    with_runtime_dir_ = runtime_dir;
    fs::path lock = runtime_dir
                        ? path("runtime/ai.brimla.windows.single-instance.lock")
                        : path(fmt::format("tmp/ai.brimla.windows.single-instance-{}.lock", ::geteuid()));
    int holder = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto outcome = run({});
    EXPECT_TRUE(outcome.exited) << runtime_dir;
    EXPECT_EQ(outcome.code, 0) << runtime_dir;
    EXPECT_FALSE(fs::exists(desktop_entry())) << runtime_dir;
    ::close(holder);
  }
}

TEST_F(Launch, ALockFilePlacedByOthersDoesNotStopTheStart) {
  // No runtime folder: the lock lives in the shared temporary folder, where anyone may place a file.
  with_runtime_dir_ = false;
  fs::path lock = path(fmt::format("tmp/ai.brimla.windows.single-instance-{}.lock", ::geteuid()));
  fs::path decoy = path("decoy.lock");
  int holder = ::open(decoy.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  fs::create_symlink(decoy, lock);
  test::write_text(machine_key("UserDataFolder") / "*", "");  // so the start ends at the policy scan
  auto outcome = run({});
  EXPECT_EQ(outcome.code, 78);
  if (::geteuid() == 0) {
    // Another user's file, held: only root can make one.
    fs::remove(lock);
    ASSERT_EQ(::fchown(holder, 65534, 65534), 0);
    fs::rename(decoy, lock);
    outcome = run({});
    EXPECT_EQ(outcome.code, 78);
  }
  ::close(holder);
}

}  // namespace
