/*
 * Checks which crash files are deleted and which must stay. Each test lays out files below a
 * temporary folder that environment variables present as the user's and the machine's data
 * folders, calls a sweep, purge or delete function, and looks at what is left. Dumps and report
 * folders are matched by name; a targeted sweep narrows dumps by process id and reports by age.
 * Links run through many of the tests: a matching link is removed without touching its target, and
 * a swept folder that is itself a link is not entered.
 */
#include "shell/crash_sweeper.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::entry_exists;
using test::read_text;
using test::write_text;

// The user's and the machine's folders live in one temporary folder each test.
class CrashReports : public testing::Test {
 protected:
  fs::path local() const { return temp_.path() / "local"; }
  fs::path machine() const { return temp_.path() / "machine"; }
  // Lies beside the swept folders and holds the link targets, whose contents have to survive.
  fs::path outside() const { return temp_.path() / "outside"; }
  fs::path dumps() const { return local() / "CrashDumps"; }
  fs::path user_archive() const { return local() / "Microsoft/Windows/WER/ReportArchive"; }
  fs::path user_queue() const { return local() / "Microsoft/Windows/WER/ReportQueue"; }
  fs::path machine_archive() const { return machine() / "Microsoft/Windows/WER/ReportArchive"; }
  fs::path crashpad() const { return local() / "ai.brimla.windows/EBWebView/Crashpad"; }

  // A report folder with one file in it, last written `age` ago (negative: in the future).
  static void make_report(const fs::path& folder, std::chrono::seconds age = 0s) {
    write_text(folder / "Report.wer", "report");
    // Set after the file is written, because creating an entry in a folder renews the folder's own
    // write time.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
  }

  // Has to stay above the environment members, whose initial values call `local()` and `machine()`
  // and so read this path.
  test::TempDir temp_;
  test::ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  test::ScopedEnv machine_env_{"BRIMLA_TEST_PROGRAM_DATA", machine().string()};
};

// Letter case counts, and the name must end in `.dmp`. A target id has to be followed by a dot:
// 1234 takes `brimla.1234.dmp` and `brimla.1234.7.dmp` but leaves `brimla.12345.dmp`.
TEST_F(CrashReports, DumpsMatchTheExecutableAndTheTargetProcess) {
  struct Case {
    const char* file;
    bool untargeted, for_1234, for_999;
  };
  const std::vector<Case> cases = {
      {"brimla.1234.dmp", true, true, false},     {"brimla.999.dmp", true, false, true},
      {"brimla.12345.dmp", true, false, false},   {"brimla.1234.7.dmp", true, true, false},
      {"brimla.1234.DMP", false, false, false},   {"Brimla.1234.dmp", false, false, false},
      {"brimla-2.1234.dmp", false, false, false}, {"brimla.1234.dmp.part", false, false, false},
      {"other.1234.dmp", false, false, false},
  };
  struct Sweep {
    bool targeted;
    std::uint32_t pid;
    // Selects the column of `Case` that holds the expected results of this sweep, so one loop can
    // check all three sweeps.
    bool Case::*deleted;
  };
  for (auto sweep : {Sweep{false, 0, &Case::untargeted}, Sweep{true, 1234, &Case::for_1234},
                     Sweep{true, 999, &Case::for_999}}) {
    // Written anew for each sweep, since the one before has deleted some of them.
    for (const auto& c : cases) write_text(dumps() / c.file, "dump");
    shell::sweep_crash_reports("brimla", sweep.targeted, sweep.pid);
    for (const auto& c : cases) {
      EXPECT_EQ(!entry_exists(dumps() / c.file), c.*sweep.deleted)
          << c.file << (sweep.targeted ? " targeted " : " untargeted ") << sweep.pid;
    }
  }
}

// A report folder matches when `_brimla` stands in its name: `Critical_brimla` does with nothing
// after it, while `AppCrashbrimla_nobar` lacks the underscore. A targeted sweep adds a limit on
// age: 50 seconds is taken, 120 seconds is too old, and a time 120 seconds in the future is left
// as well.
TEST_F(CrashReports, ReportFoldersMatchThePatternAndTargetedSweepsTheLastMinuteOnly) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool untargeted, targeted;
  };
  const std::vector<Case> cases = {
      {"AppCrash_brimla_1f2e3d", 0s, true, true}, {"AppCrash_brimla_old", 120s, true, false},
      {"AppCrash_brimla_50s", 50s, true, true},   {"AppCrash_brimla_future", -120s, true, false},
      {"AppCrash_Brimla_case", 0s, false, false}, {"AppCrashbrimla_nobar", 0s, false, false},
      {"Critical_brimla", 0s, true, true},
  };
  for (bool targeted : {false, true}) {
    for (const auto& folder : {user_archive(), user_queue(), machine_archive()}) {
      // Makes the folders again for the second sweep and renews their ages, which count from the
      // moment of writing.
      for (const auto& c : cases) make_report(folder / c.name, c.age);
    }
    // The id 4321 stands in none of the folder names. For report folders, `targeted` brings in the
    // age limit and no match on the process.
    shell::sweep_crash_reports("brimla", targeted, 4321);
    for (const auto& folder : {user_archive(), user_queue(), machine_archive()}) {
      for (const auto& c : cases) {
        EXPECT_EQ(!entry_exists(folder / c.name), targeted ? c.targeted : c.untargeted)
            << folder << " " << c.name << (targeted ? " targeted" : " untargeted");
      }
    }
  }
}

// `brimla_unit_tests` is cut to `brimla_unit_te`, so a folder with `brimla_unit_t_x` differs at
// the fourteenth byte and stays.
TEST_F(CrashReports, PatternTakesTheFirstFourteenBytesOfTheName) {
  struct Case {
    const char* exe;
    const char* folder;
    bool deleted;
  };
  // `abcdefghijklm` fills thirteen bytes, so the cut ends on `\xC3`, the first half of the
  // accented letter. A folder name without that byte must not match.
  for (const auto& c : std::vector<Case>{
           {"brimla_unit_tests", "AppCrash_brimla_unit_te_x", true},
           {"brimla_unit_tests", "AppCrash_brimla_unit_t_x", false},
           // The fourteenth byte opens a two-byte character: the sweep matches on the bytes it has.
           {"abcdefghijklm\xC3\xA9-app", "AppCrash_abcdefghijklm\xC3\xA9_x", true},
           {"abcdefghijklm\xC3\xA9-app", "AppCrash_abcdefghijklm_x", false},
       }) {
    make_report(user_queue() / c.folder);
    shell::sweep_crash_reports(c.exe, false, 0);
    EXPECT_EQ(!entry_exists(user_queue() / c.folder), c.deleted) << c.exe << " " << c.folder;
  }
}

// In the machine-wide folder a matching report is deleted only when it belongs to the user who
// sweeps. The same pair of folders is placed in the user's own archive to show that the owner does
// not count there.
TEST_F(CrashReports, MachineWideFoldersKeepOtherUsersReports) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  constexpr uid_t kOtherUser = 65534;
  for (const auto& folder : {machine_archive(), user_archive()}) {
    make_report(folder / "AppCrash_brimla_mine");
    make_report(folder / "AppCrash_brimla_theirs");
    // Changes the owner of the folder and not of the file inside, so it is the folder's owner that
    // decides.
    ASSERT_EQ(::chown((folder / "AppCrash_brimla_theirs").c_str(), kOtherUser, kOtherUser), 0);
  }
  shell::sweep_crash_reports("brimla", false, 0);
  EXPECT_FALSE(entry_exists(machine_archive() / "AppCrash_brimla_mine"));
  EXPECT_EQ(read_text(machine_archive() / "AppCrash_brimla_theirs/Report.wer"), "report");
  // The user's own folders have no owner check.
  EXPECT_FALSE(entry_exists(user_archive() / "AppCrash_brimla_mine"));
  EXPECT_FALSE(entry_exists(user_archive() / "AppCrash_brimla_theirs"));
}

// Places matching links to a folder and to a file among the reports, and one to a file among the
// dumps. Each link has to go while the contents it leads to stay; following a link would delete
// files outside the swept folders.
TEST_F(CrashReports, MatchingLinksAreDeletedAsLinks) {
  write_text(outside() / "folder/keep.txt", "keep");
  write_text(outside() / "file.txt", "keep");
  for (const auto& folder : {user_queue(), machine_archive()}) {
    fs::create_directories(folder);
    fs::create_directory_symlink(outside() / "folder", folder / "AppCrash_brimla_dirlink");
    fs::create_symlink(outside() / "file.txt", folder / "AppCrash_brimla_filelink");
  }
  fs::create_directories(dumps());
  fs::create_symlink(outside() / "file.txt", dumps() / "brimla.77.dmp");

  shell::sweep_crash_reports("brimla", false, 0);
  for (const auto& folder : {user_queue(), machine_archive()}) {
    EXPECT_FALSE(entry_exists(folder / "AppCrash_brimla_dirlink")) << folder;
    EXPECT_FALSE(entry_exists(folder / "AppCrash_brimla_filelink")) << folder;
  }
  EXPECT_FALSE(entry_exists(dumps() / "brimla.77.dmp"));
  EXPECT_EQ(read_text(outside() / "folder/keep.txt"), "keep");
  EXPECT_EQ(read_text(outside() / "file.txt"), "keep");
}

// Entering a swept folder through a link would delete matching reports wherever the link leads, so
// such a folder has to be passed over, both by the sweep and by the purge of the crash handler's
// folder.
TEST_F(CrashReports, FoldersThatAreLinksOrFilesAreLeftAlone) {
  // Each swept folder is itself a link to a folder outside that holds matching reports.
  write_text(outside() / "dumps/brimla.1.dmp", "dump");
  make_report(outside() / "queue/AppCrash_brimla_x");
  write_text(outside() / "crashpad/reports/r.dmp", "report");
  // Creates the parents only, because the last part of each path has to be free for the link.
  fs::create_directories(user_queue().parent_path());
  fs::create_directories(crashpad().parent_path());
  fs::create_directory_symlink(outside() / "dumps", dumps());
  fs::create_directory_symlink(outside() / "queue", user_queue());
  fs::create_directory_symlink(outside() / "crashpad", crashpad());

  shell::sweep_crash_reports("brimla", false, 0);
  shell::clear_crashpad_reports();
  EXPECT_TRUE(entry_exists(outside() / "dumps/brimla.1.dmp"));
  EXPECT_TRUE(entry_exists(outside() / "queue/AppCrash_brimla_x/Report.wer"));
  EXPECT_TRUE(entry_exists(outside() / "crashpad/reports/r.dmp"));

  // The blocked form of the crash handler's folder: an empty file, which stays as it is.
  fs::remove(crashpad());
  // The removal above took away the link and not its target, so this creates a new file inside the
  // temporary local folder instead of writing through a link.
  write_text(crashpad(), "");
  shell::clear_crashpad_reports();
  EXPECT_TRUE(fs::is_regular_file(crashpad()));
}

// The five subfolders are emptied at any depth but remain as folders. Files lying directly in the
// crash handler's folder stay, and so does a subfolder with another name.
TEST_F(CrashReports, PurgeEmptiesTheFiveSubfoldersAndKeepsLooseFiles) {
  write_text(crashpad() / "settings.dat", "loose");
  write_text(crashpad() / "metadata", "loose");
  for (const char* sub : {"reports", "pending", "new", "completed", "attachments"}) {
    write_text(crashpad() / sub / "a.dmp", "report");
    write_text(crashpad() / sub / "nested/deeper/b.txt", "report");
  }
  write_text(crashpad() / "other/c.dmp", "not one of the five");

  shell::clear_crashpad_reports();
  for (const char* sub : {"reports", "pending", "new", "completed", "attachments"}) {
    EXPECT_TRUE(fs::is_directory(crashpad() / sub)) << sub;
    EXPECT_TRUE(fs::is_empty(crashpad() / sub)) << sub;
  }
  EXPECT_EQ(read_text(crashpad() / "settings.dat"), "loose");
  EXPECT_EQ(read_text(crashpad() / "metadata"), "loose");
  EXPECT_TRUE(entry_exists(crashpad() / "other/c.dmp"));
}

// A purged file is filled with zeros before its name goes, but only if no other name leads to the
// same data. Overwriting through a second hard link, a link to a file or a linked folder would
// destroy contents that live outside. The pipe is included because opening one for writing can
// block until a reader appears, and the purge must get past it.
TEST_F(CrashReports, PurgeOverwritesOnlyFilesWhoseDataHasNoOtherName) {
  // Larger than one 64 KiB piece and not a multiple of it.
  const std::string content(150'001, 'k');
  const fs::path reports = crashpad() / "reports";
  fs::create_directories(outside());
  write_text(reports / "single.dmp", content);
  write_text(reports / "shared.dmp", content);
  fs::create_hard_link(reports / "shared.dmp", outside() / "shared-name");
  write_text(outside() / "target.txt", content);
  fs::create_symlink(outside() / "target.txt", reports / "link.dmp");
  write_text(outside() / "folder/inside.txt", content);
  fs::create_directory_symlink(outside() / "folder", reports / "folder-link");
  ASSERT_EQ(::mkfifo((reports / "pipe").c_str(), 0600), 0);
  // An open descriptor keeps the single-name file's data readable after its name is gone.
  int held = ::open((reports / "single.dmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  shell::clear_crashpad_reports();
  // Links, the pipe and the file with two names are removed too; being spared the overwriting does
  // not spare an entry from deletion.
  EXPECT_TRUE(fs::is_empty(reports));
  // One byte more than the content lets the read reveal a file that has grown, for example by
  // zeros filling three whole pieces of 65,536 bytes instead of stopping at 150,001. The `x`
  // filling cannot pass for an overwritten byte.
  std::string after(content.size() + 1, 'x');
  ssize_t n = ::pread(held, after.data(), after.size(), 0);
  ::close(held);
  ASSERT_EQ(n, static_cast<ssize_t>(content.size()));
  after.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(after, std::string(content.size(), '\0'));
  // `shared.dmp` is gone, yet its data has to be intact under the second name.
  EXPECT_EQ(read_text(outside() / "shared-name"), content);
  EXPECT_EQ(read_text(outside() / "target.txt"), content);
  EXPECT_EQ(read_text(outside() / "folder/inside.txt"), content);
}

// True means that the entry itself is gone. Links go without their targets, a dangling one
// included, and a folder may be given with a trailing slash. A missing path and a path that ends
// in `..` give false.
TEST_F(CrashReports, DeleteTreeAnswersWhetherTheEntryWasDeleted) {
  write_text(outside() / "kept.txt", "keep");
  write_text(temp_.path() / "tree/a/b/c.txt", "x");
  write_text(temp_.path() / "tree/d.txt", "x");
  write_text(temp_.path() / "slash/e.txt", "x");
  write_text(temp_.path() / "file.txt", "x");
  fs::create_symlink(outside() / "kept.txt", temp_.path() / "link");
  fs::create_symlink(temp_.path() / "nowhere", temp_.path() / "dangling");
  fs::create_directory_symlink(outside(), temp_.path() / "folder-link");

  struct Case {
    fs::path path;
    bool deleted;
  };
  for (const auto& c : std::vector<Case>{{temp_.path() / "tree", true},
                                         {temp_.path() / "slash/", true},
                                         {temp_.path() / "file.txt", true},
                                         {temp_.path() / "link", true},
                                         {temp_.path() / "dangling", true},
                                         {temp_.path() / "folder-link", true},
                                         {temp_.path() / "missing", false},
                                         {temp_.path() / "tree/..", false}}) {
    EXPECT_EQ(shell::delete_tree(c.path), c.deleted) << c.path;
    if (c.deleted) {
      EXPECT_FALSE(entry_exists(c.path)) << c.path;
    }
  }
  // Both `link` and `folder-link` lead to this file, so it would be lost if either had been
  // followed.
  EXPECT_EQ(read_text(outside() / "kept.txt"), "keep");
}

// Only a real folder can be listed. A link to a folder, a plain file and a missing path give no
// listing at all, which a caller can tell from the listing of an empty folder.
TEST_F(CrashReports, ListDirectoryRefusesLinksAndFiles) {
  write_text(outside() / "a.txt", "a");
  write_text(outside() / "b/c.txt", "c");
  fs::create_directory_symlink(outside(), temp_.path() / "link");

  auto listing = shell::list_directory(outside());
  ASSERT_TRUE(listing.has_value());
  std::vector<fs::path> entries = listing->entries;
  // The order in which a folder gives its entries is not fixed, so they are sorted before the
  // comparison.
  std::sort(entries.begin(), entries.end());
  // `b/c.txt` does not appear, because the listing holds direct entries only, each with its full
  // path.
  EXPECT_EQ(entries, (std::vector<fs::path>{outside() / "a.txt", outside() / "b"}));
  EXPECT_FALSE(shell::list_directory(temp_.path() / "link").has_value());
  EXPECT_FALSE(shell::list_directory(outside() / "a.txt").has_value());
  EXPECT_FALSE(shell::list_directory(temp_.path() / "missing").has_value());
}

}  // namespace
