/*
 * Checks when an idle vault is due to lock, and how a guard step reacts when something other than
 * an empty file stands at the crash report path. The fixture seals once so that a key is loaded; a
 * test then arranges the path or the settings, runs the step or the lock, and reads the result
 * from the blocked flag, the vault session and the reloads sent to the window. Session and flag
 * outlive a single test, so the session is reset before and after each one.
 */
#include "shell/background_guard.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state/settings.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/isolated_user.h"
#include "support/temp_dir.h"
#include "support/vault_gate.h"
#include "vault/hardening.h"
#include "vault/hardening_flags.h"
#include "vault/keychain.h"
#include "vault/sealed_blob.h"
#include "vault/vault.h"
#include "vault/vault_lock.h"

namespace {

namespace fs = std::filesystem;
using platform::InputTicks;

// The two tick values are the current counter and the counter at the last input, in milliseconds.
// 100,000 less 41,000 is 59,000, short of one minute; less 40,000 it is exactly 60,000, which
// already counts as due. The rows with the lock off, no limit or a locked vault have a huge idle
// time, so only that one condition can hold the lock back.
TEST(IdleLock, IsDueOnlyWithTheLockOnALimitAnUnlockedVaultAndEnoughIdleTime) {
  struct Case {
    const char* what;
    bool enabled;
    std::uint32_t minutes;
    bool unlocked;
    std::optional<InputTicks> ticks;
    bool due;
  };
  // The wrap rows need the difference taken in unsigned 32 bits. The last input at 4,294,927,296
  // lies 40,000 before the wrap, and with 20,000 after it that makes 60,000, so the lock is due.
  // In the other row 296 and 1,000 make 1,296 ms, which is not.
  const Case cases[] = {
      {"59 s of 1 min", true, 1, true, InputTicks{100'000, 41'000}, false},
      {"60 s of 1 min", true, 1, true, InputTicks{100'000, 40'000}, true},
      {"15 min reached", true, 15, true, InputTicks{1'000'000, 100'000}, true},
      {"no idle limit", true, 0, true, InputTicks{4'000'000'000u, 0}, false},
      {"lock off", false, 1, true, InputTicks{4'000'000'000u, 0}, false},
      {"vault not unlocked", true, 1, false, InputTicks{4'000'000'000u, 0}, false},
      {"the display cannot tell", true, 1, true, std::nullopt, false},
      {"60 s across the counter's wrap", true, 1, true, InputTicks{20'000, 0xFFFFFFFFu - 39'999u}, true},
      {"1.3 s across the wrap", true, 1, true, InputTicks{1'000, 4'294'967'000u}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::idle_lock_due(c.enabled, c.minutes, c.unlocked, c.ticks), c.due) << c.what;
  }
}

// Reads through a descriptor opened earlier, so the bytes can still be seen after the file's name
// is gone. An empty read counts as failure: a file merely cut to length zero does not prove an
// overwrite. Only the first 256 bytes are looked at, which is more than these tests write.
bool all_zero(int fd) {
  char buffer[256];
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 && std::all_of(buffer, buffer + n, [](char b) { return b == 0; });
}

class CrashReportGuard : public testing::Test {
 protected:
  void SetUp() override {
    test::fresh_settings_folder();
    test::reset_vault_session();
    // The tests count reloads as soon as the step returns, so posted work has to run within the
    // step.
    app_.run_posts_at_once = true;
    app_.windows.push_back(&main_);
    // A loaded key, so the test can see the wipe.
    ASSERT_TRUE(vault::vault_seal("x", "l"));
  }
  void TearDown() override { test::reset_vault_session(); }

  fs::path profile() const { return profile_.path(); }
  fs::path entry() const { return profile() / "EBWebView" / "Crashpad"; }
  // Looks at the entry itself without following links; otherwise a link to some empty file
  // elsewhere would pass.
  bool entry_is_empty_file() const {
    return fs::is_regular_file(fs::symlink_status(entry())) && fs::file_size(entry()) == 0;
  }
  // Keeps only the reload scripts, so other scripts sent to the window do not disturb the counts.
  std::vector<std::string> reloads() const {
    auto scripts = main_.scripts_seen();
    std::erase_if(scripts, [](const std::string& s) { return s != "location.reload()"; });
    return scripts;
  }

  test::IsolatedUser user_;
  test::OpenGate gate_;
  test::TempDir profile_;
  test::FakeApp& app_ = test::recorded_fake_app();
  test::FakeWindow main_;
};

// A folder, a file with content or a link where the empty file belongs: the key goes and the page
// reloads at once, the entry is blocked again, and the gate keeps refusing until the next tick sees it.
TEST_F(CrashReportGuard, ReplacesAnythingButTheEmptyFileAndWipesTheKey) {
  // Declared before the cases because their lambdas hold a reference to it.
  test::TempDir outside;
  struct Case {
    const char* what;
    // An answer of -1 means there is nothing to watch, as in the cases where the content must
    // survive.
    std::function<int(const fs::path& entry)> arrange;  // answers a descriptor whose content must be zeroed
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a folder with reports",
       [](const fs::path& e) {
         // The report lies one folder down, so the overwrite has to reach into subfolders.
         test::write_text(e / "reports" / "dump.dmp", "decrypted secrets");
         test::write_text(e / "settings.dat", "x");
         return ::open((e / "reports" / "dump.dmp").c_str(), O_RDONLY);
       },
       [] {}},
      {"a file with content",
       [](const fs::path& e) {
         test::write_text(e, "secrets");
         return ::open(e.c_str(), O_RDONLY);
       },
       [] {}},
      {"a link to a folder elsewhere",
       [&outside](const fs::path& e) {
         // The link itself must go while its target stays: following it would destroy a folder
         // that has nothing to do with reports.
         test::write_text(outside.path() / "target" / "keep.txt", "keep");
         fs::create_directory_symlink(outside.path() / "target", e);
         return -1;
       },
       [&outside] { EXPECT_EQ(test::read_text(outside.path() / "target" / "keep.txt"), "keep"); }},
      {"a folder with a file of two names",
       [&outside](const fs::path& e) {
         // Both names share the same bytes, so overwriting the one in the folder would also ruin
         // the file outside. Here the name is removed and the content left alone.
         test::write_text(outside.path() / "shared.txt", "shared");
         fs::create_directories(e);
         fs::create_hard_link(outside.path() / "shared.txt", e / "shared.txt");
         return -1;
       },
       [&outside] { EXPECT_EQ(test::read_text(outside.path() / "shared.txt"), "shared"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // From the second case on, the empty file left by the previous step stands here and would get
    // in the way of the arrangement.
    fs::remove_all(entry(), ignored);
    fs::create_directories(entry().parent_path());
    ASSERT_TRUE(vault::vault_seal("x", "l"));
    // The window keeps its scripts across the cases, so each case compares with the count it
    // started from.
    const auto reloads_before = reloads().size();
    const int watched = c.arrange(entry());

    shell::crash_report_guard_step(profile());

    EXPECT_TRUE(entry_is_empty_file());
    if (watched >= 0) {
      EXPECT_TRUE(all_zero(watched)) << "the report was deleted without being overwritten";
      ::close(watched);
    }
    c.check();
    EXPECT_EQ(vault::crash_reports_blocked_flag.get(), vault::FlagState::failed);
    EXPECT_FALSE(vault::vault_unlocked());
    EXPECT_FALSE(vault::lock_vault_session()->key_loaded);
    EXPECT_EQ(reloads().size(), reloads_before + 1);
    EXPECT_EQ(vault::vault_seal("x", "l").error(), vault::kCrashReportsNotBlocked);

    // The next tick finds the entry blocked: the gate opens again, and nothing more is wiped.
    shell::crash_report_guard_step(profile());
    EXPECT_EQ(vault::crash_reports_blocked_flag.get(), vault::FlagState::in_place);
    EXPECT_EQ(reloads().size(), reloads_before + 1);
    EXPECT_TRUE(vault::vault_seal("x", "l"));
  }
}

// The data folder and the web view's profile in it (the page's stored data) are the user's alone, whatever
// the umask, also when an earlier start under a permissive umask left them open.
TEST(CrashReportBlock, KeepsTheDataFolderAndTheProfilePrivate) {
  for (bool existed : {false, true}) {
    test::TempDir dir;
    const fs::path data = dir.path() / "ai.brimla.windows";
    if (existed) {
      fs::create_directories(data / "EBWebView" / "storage");
      // Set explicitly, since the modes of newly created folders depend on the umask.
      fs::permissions(data, fs::perms(0777));
      fs::permissions(data / "EBWebView", fs::perms(0755));
    }
    // With a umask of zero no permission bits are taken away, so a result of 0700 can only come
    // from the code under test.
    const mode_t previous = ::umask(0);
    ASSERT_TRUE(shell::ensure_crashpad_blocked(data)) << existed;
    ::umask(previous);
    for (const fs::path& folder : {data, data / "EBWebView"}) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder << " existed " << existed;
    }
  }
}

TEST_F(CrashReportGuard, WithoutALocalDataFolderMarksReportsUnblockedAndWipesNothing) {
  // With no folder to look in, reports count as not blocked, but nothing was found either, so the
  // key stays loaded and the page is not reloaded.
  shell::crash_report_guard_step(std::nullopt);
  EXPECT_EQ(vault::crash_reports_blocked_flag.get(), vault::FlagState::failed);
  EXPECT_TRUE(vault::vault_unlocked());
  EXPECT_TRUE(reloads().empty());
}

// With fresh settings the lock is off, and the first call must change nothing at all. The second
// half switches the lock on and expects the same call to drop the key and reload the page once.
TEST_F(CrashReportGuard, VaultLockWorksOnlyWhileTheLockIsOn) {
  vault::vault_lock();
  EXPECT_TRUE(vault::vault_unlocked());
  EXPECT_TRUE(vault::lock_vault_session()->key_loaded);
  EXPECT_TRUE(reloads().empty());

  // Both items with the lock set: the lock is on, and the loaded key goes.
  ASSERT_TRUE(vault::keychain_set(vault::kVaultKeyLockedItem, std::string(90, 's')));
  state::Settings settings;
  settings.lock = true;
  ASSERT_TRUE(state::save_settings(settings));
  vault::vault_lock();
  EXPECT_FALSE(vault::vault_unlocked());
  {
    auto session = vault::lock_vault_session();
    EXPECT_FALSE(session->key_loaded);
    EXPECT_FALSE(session->last_unlock);
    // Reads the key's memory as well as the flag: key_loaded could be false while the old bytes
    // were still there. The braces end the hold on the session before the vault is called again.
    auto key = vault::vault_key_bytes(*session->page);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(reloads().size(), 1u);
  EXPECT_EQ(vault::vault_seal("x", "l").error(), vault::kLocked);
}

}  // namespace
