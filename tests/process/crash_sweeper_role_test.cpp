// The built executable started as a crash sweeper for a process of the test's own: it watches that
// process, purges the web view's crash reports while it runs, and sweeps its dumps once it has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/exit_notice.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed (a safety net, not a measured time).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether the loader binds every call at the start (LD_BIND_NOW), which must change nothing.
class CrashSweeperRole : public testing::TestWithParam<bool> {};

TEST_P(CrashSweeperRole, RunsWhileTheWatchedProcessLivesThenSweepsItsDumpsAndEndsWithZero) {
  test::ScopedEnv bind_now("LD_BIND_NOW", GetParam() ? std::optional<std::string>("1") : std::nullopt);
  test::TempDir dir;
  const fs::path local = dir.path() / "local";
  // The sweeper starts with this process's environment: keep it to the temporary folder.
  test::ScopedEnv local_env("LOCALAPPDATA", local.string());
  test::ScopedEnv machine_env("BRIMLA_TEST_PROGRAM_DATA", (dir.path() / "programdata").string());

  // The watched process: it waits for a byte from the test, then tells of an orderly end and exits 0,
  // as the application does.
  auto notice = platform::make_exit_notice_pipe();
  auto go = platform::make_pipe();
  ASSERT_TRUE(notice && go);
  pid_t watched = ::fork();
  ASSERT_GE(watched, 0);
  if (watched == 0) {
    char byte = 0;
    (void)!::read(go->read.get(), &byte, 1);
    notice->sender.announce();
    ::_exit(0);
  }
  notice->sender = platform::ExitNoticeSender();  // the watched process holds the only write end
  go->read.reset();
  std::optional<int> watched_status;
  auto reap_watched = [&] {
    int status = 0;
    if (!watched_status && ::waitpid(watched, &status, 0) == watched) watched_status = status;
  };

  const fs::path report = local / "ai.brimla.windows/EBWebView/Crashpad/reports/report.dmp";
  const fs::path own_dump = local / fmt::format("CrashDumps/brimla.{}.1.dmp", watched);
  const fs::path other_dump = local / "CrashDumps/brimla.1.1.dmp";
  for (const auto& file : {report, own_dump, other_dump}) test::write_text(file, "dump");

  platform::SpawnRequest request;
  request.executable = BRIMLA_EXE;
  request.arguments = {"--crash-sweeper", fmt::format("{}", watched)};
  request.descriptors = {{platform::kExitNoticeDescriptor, notice->read.get()}};
  request.inherit_standard_streams = true;
  auto sweeper = platform::spawn_process(request);
  notice->read.reset();
  if (!sweeper) {
    ::kill(watched, SIGKILL);
    reap_watched();
    FAIL() << sweeper.error().message();
  }

  // While the watched process runs, the sweeper keeps emptying the crash-report folders; the dumps wait
  // for the end.
  EXPECT_TRUE(eventually([&] { return !test::entry_exists(report); }));
  test::write_text(report, "again");
  EXPECT_TRUE(eventually([&] { return !test::entry_exists(report); }));
  EXPECT_TRUE(sweeper->running());
  EXPECT_TRUE(test::entry_exists(own_dump));
  // The sweeper makes no transfer and shows no window: the transfer library, loaded with the first
  // transfer, and the toolkit and the web engine, loaded by the roles that show a window, are not in it.
  const std::string maps = test::read_text(fmt::format("/proc/{}/maps", sweeper->pid()));
  for (const char* library :
       {"libcurl", "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libsoup"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;

  ASSERT_EQ(::write(go->write.get(), "x", 1), 1);
  reap_watched();
  ASSERT_TRUE(watched_status && WIFEXITED(*watched_status) && WEXITSTATUS(*watched_status) == 0);

  auto ended = sweeper->wait(60s);
  if (!ended) (void)sweeper->kill();
  ASSERT_TRUE(ended) << "the sweeper was still running";
  EXPECT_FALSE(ended->signalled);
  EXPECT_EQ(ended->code, 0);
  EXPECT_FALSE(test::entry_exists(own_dump));
  EXPECT_TRUE(test::entry_exists(other_dump));
}

INSTANTIATE_TEST_SUITE_P(Binding, CrashSweeperRole, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& binding) {
                           return binding.param ? "EveryCallAtTheStart" : "AsTheLoaderChooses";
                         });

}  // namespace
