#include "shell/crash_sweeper_child.h"
#include "state/crash_sweeper_slot.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/exit_notice.h"
#include "platform/process.h"
#include "shell/crash_sweeper.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::entry_exists;
using test::write_text;

// Polls `done` until it holds or `limit` has passed (a safety net, not a measured time).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is read, so it is checked at least once however short
  // the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A forked copy of this test process running `body`; killed and reaped when the test leaves.
class Forked {
 public:
  // The child leaves through `_exit`, so it neither returns into the test framework nor runs the
  // exit handlers and destructors it has copied from the test process.
  explicit Forked(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  // A copy would kill and collect the same process id a second time.
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;
  ~Forked() { end_now(); }

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  // Neither ended nor merely waiting to be reaped.
  bool running() const {
    // After collection the system may give the id to another process, so it must not be looked up
    // again.
    if (reaped_) return false;
    auto process = platform::Process::open(id());
    return process && process->running();
  }
  // The exit code once the process has ended by itself within `limit`; collects it.
  std::optional<int> exit_code(std::chrono::seconds limit) {
    // An empty result stands for three cases: the child was collected earlier, the limit ran out,
    // or a signal ended it.
    if (reaped_) return std::nullopt;
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
    // Set before the status is judged, because a child ended by a signal has been collected as
    // well.
    reaped_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
  void end_now() {
    // After a failed `fork` the id is -1, and `kill(-1, ...)` would signal every process this user
    // may signal.
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    // A signal can interrupt the wait; without another try the child could remain as a zombie.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class SweeperChild : public testing::Test {
 protected:
  void SetUp() override {
    // The forked sweeper is this same executable, so the dumps and reports have to carry the test
    // program's own name to be matched.
    auto name = shell::current_exe_file_name();
    ASSERT_TRUE(name.has_value());
    exe_name_ = *name;
  }

  fs::path local() const { return temp_.path() / "local"; }
  fs::path dump_of(std::uint32_t pid) const {
    return local() / "CrashDumps" / fmt::format("{}.{}.dmp", exe_name_, pid);
  }
  fs::path fresh_report() const {
    return local() / "Microsoft/Windows/WER/ReportQueue" / fmt::format("AppCrash_{}_1a2b", exe_name_);
  }
  fs::path crash_report() const { return local() / "ai.brimla.windows/EBWebView/Crashpad/reports/r.dmp"; }

  // The sweeper for `parent`, receiving `notice` (or, like a sweeper started by hand, no pipe) as the
  // started child would, and nothing else of this process's descriptors.
  static std::function<void()> sweeper_for(std::uint32_t parent, std::optional<int> notice) {
    return [parent, notice] {
      // `/dev/null` gives end of file at once, so it never delivers a notice.
      int source = notice ? *notice : ::open("/dev/null", O_RDONLY);
      // The notice must sit at its fixed descriptor before the ones above are closed, since the
      // source may be among them. A copy of the pipe's write end left open in the sweeper would
      // keep it from seeing the pipe end.
      if (source != platform::kExitNoticeDescriptor) ::dup2(source, platform::kExitNoticeDescriptor);
      ::close_range(platform::kExitNoticeDescriptor + 1, ~0U, 0);
      shell::crash_sweeper_main(parent);
    };
  }

  // Must stay above the two environment members: they are built in order of declaration, and their
  // initial values read this path.
  test::TempDir temp_;
  test::ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  test::ScopedEnv machine_env_{"BRIMLA_TEST_PROGRAM_DATA", (temp_.path() / "machine").string()};
  std::string exe_name_;
};

// The parent is killed and announces nothing, so a dump that appears five seconds later must still
// be removed. The sweeper then has to end by itself with code 0.
TEST_F(SweeperChild, KeepsSweepingForThirtySecondsAfterTheParentIsKilled) {
  auto notice = platform::make_exit_notice_pipe();
  ASSERT_TRUE(notice.has_value());
  Forked parent([] {
    for (;;) ::pause();
  });
  Forked sweeper(sweeper_for(parent.id(), notice->read.get()));
  notice->read.reset();
  // Gives up the test's own hold on the sending side. Otherwise the pipe would stay open after the
  // parent's death, and its end could not tell the sweeper anything.
  notice->sender = platform::ExitNoticeSender();

  // While the parent runs, the web view's crash reports are purged.
  write_text(crash_report(), "report");
  EXPECT_TRUE(eventually([&] { return !entry_exists(crash_report()); }));

  parent.end_now();
  auto killed = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(5s);
  write_text(dump_of(parent.id()), "dump");
  // Names process 1, which is not the target, so it has to be there still at the end.
  write_text(dump_of(1), "another process's dump");
  write_text(fresh_report() / "Report.wer", "report");
  EXPECT_TRUE(
      eventually([&] { return !entry_exists(dump_of(parent.id())) && !entry_exists(fresh_report()); }));
  EXPECT_TRUE(sweeper.running());

  EXPECT_EQ(sweeper.exit_code(60s), 0);
  // One second of slack, because `killed` is read after the parent has been collected, while the
  // sweeper may have noticed the death a little earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 29s);
  EXPECT_TRUE(entry_exists(dump_of(1)));
}

// An orderly exit is one sweep and the end, whether the sweeper watched the parent end or found it
// already ended and collected: the notice in the pipe says how it ended either way.
TEST_F(SweeperChild, SweepsOnceAndExitsAfterAnOrderlyExit) {
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched while it exits" : "ended and collected before the sweeper looked");
    auto notice = platform::make_exit_notice_pipe();
    auto go = platform::make_pipe();
    ASSERT_TRUE(notice.has_value() && go.has_value());
    Forked parent([&] {
      char byte = 0;
      while (::read(go->read.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      notice->sender.announce();
      ::_exit(0);
    });
    std::optional<Forked> sweeper;
    if (watched) {
      sweeper.emplace(sweeper_for(parent.id(), notice->read.get()));
      // A purged crash report shows that the sweeper has the parent in view.
      write_text(crash_report(), "report");
      ASSERT_TRUE(eventually([&] { return !entry_exists(crash_report()); }));
    }
    write_text(dump_of(parent.id()), "dump");
    write_text(fresh_report() / "Report.wer", "report");
    ASSERT_EQ(::write(go->write.get(), "g", 1), 1);
    EXPECT_EQ(parent.exit_code(15s), 0);
    if (!watched) sweeper.emplace(sweeper_for(parent.id(), notice->read.get()));
    notice->read.reset();
    notice->sender = platform::ExitNoticeSender();

    // A crash would keep the sweeper busy for 30 seconds; this limit is only a safety net well inside.
    EXPECT_EQ(sweeper->exit_code(20s), 0);
    EXPECT_FALSE(entry_exists(dump_of(parent.id())));
    EXPECT_FALSE(entry_exists(fresh_report()));
  }
}

// Exit code 0 alone does not make an end orderly. Without a notice, or with an id that names no
// process, the sweeper has to go on sweeping as after a crash.
TEST_F(SweeperChild, AnEndThatCannotBeConfirmedAsOrderlyCountsAsACrash) {
  struct Case {
    const char* what;
    bool watched;  // false: the parent is gone and collected before the sweeper starts: its id names no
                   // process
  };
  for (const auto& c : {Case{"started by hand without the pipe, parent exits 0", true},
                        Case{"parent id of no process", false}}) {
    auto go = platform::make_pipe();
    ASSERT_TRUE(go.has_value());
    Forked parent([&] {
      char byte = 0;
      while (::read(go->read.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    });
    // Optional, because one case starts the sweeper before the parent ends and the other after the
    // parent has been collected.
    std::optional<Forked> sweeper;
    if (c.watched) sweeper.emplace(sweeper_for(parent.id(), std::nullopt));
    ASSERT_EQ(::write(go->write.get(), "g", 1), 1);
    if (!c.watched) {
      EXPECT_EQ(parent.exit_code(15s), 0) << c.what;
      sweeper.emplace(sweeper_for(parent.id(), std::nullopt));
    }

    // An orderly end would sweep once, at once, and exit; a dump that appears later would stay.
    std::this_thread::sleep_for(1500ms);
    write_text(dump_of(parent.id()), "dump");
    EXPECT_TRUE(eventually([&] { return !entry_exists(dump_of(parent.id())); })) << c.what;
    EXPECT_TRUE(sweeper->running()) << c.what;
    // The other case has collected its parent already, and a second `exit_code` would give an
    // empty result.
    if (c.watched) {
      EXPECT_EQ(parent.exit_code(15s), 0) << c.what;
    }
  }
}

TEST(CrashSweeperChildSlot, StartedChildGetsItsArgumentsItsSessionAndTheExitNotice) {
  test::TempDir temp;
  const fs::path script = temp.path() / "sweeper.sh";
  write_text(
      script,
      "#!/bin/sh\n"
      "dir=$(dirname \"$0\")\n"
      "notice=no\n"
      "[ -p /proc/$$/fd/3 ] && notice=yes\n"
      "printf '%s\\n' \"$1 $2\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$$\" \"$notice\" > \"$dir/seen.tmp\"\n"
      "mv \"$dir/seen.tmp\" \"$dir/seen\"\n"
      "head -c 1 <&3 > \"$dir/byte\"\n");
  fs::permissions(script, fs::perms::owner_all);

  ASSERT_TRUE(shell::start_crash_sweeper_child(script, script.string()));
  EXPECT_TRUE(state::lock_crash_sweeper_child().running());
  ASSERT_TRUE(eventually([&] { return entry_exists(temp.path() / "seen"); }));
  std::istringstream seen(test::read_text(temp.path() / "seen"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(seen, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], fmt::format("--crash-sweeper {}", ::getpid()));
  EXPECT_EQ(lines[1], lines[2]) << "the child leads a session of its own";
  EXPECT_EQ(lines[3], "yes");

  shell::announce_orderly_exit();
  // The gate's view: an ended child is not running, and asking collects it (no zombie is left).
  EXPECT_TRUE(eventually([] { return !state::lock_crash_sweeper_child().running(); }));
  EXPECT_EQ(test::read_text(temp.path() / "byte").size(), 1u);
  EXPECT_EQ(::waitpid(std::stoi(lines[2]), nullptr, WNOHANG), -1);

  EXPECT_FALSE(shell::start_crash_sweeper_child(temp.path() / "missing", "missing"));
  EXPECT_FALSE(state::lock_crash_sweeper_child().running());
  EXPECT_FALSE(state::lock_crash_sweeper_child().child().has_value());
}

}  // namespace
