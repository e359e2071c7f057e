/*
 * Runs the file helpers against real files in a temporary folder and checks contents, permission
 * bits and the names left behind. An atomic write goes to a twin, a uniquely named file of a
 * family beside the target, which is then renamed into place; the tests therefore list the folder
 * afterwards to see that no twin remains. Reads and atomic writes give a result with has_value,
 * whereas the directory helpers and create_new_file return an error code that is false on success.
 * Modes can depend on the process-wide umask, which ScopedUmask sets for the length of a scope.
 */
#include "base/file.h"
#include "base/secure.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/concurrent_writes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::names_in;

// umask sets the new mask and returns the old one, so the constructor does both in one call and
// the destructor puts the old one back, also when an ASSERT leaves the test early. The mask
// belongs to the whole process, so files made by helper code within the scope are affected too.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AtomicWrite, ReplacesTheTargetWithExactlyItsModeAndLeavesNoTwin) {
  test::TempDir dir;
  auto target = dir.path() / "settings.json";
  auto family = dir.path() / "settings.json.tmp";
  // 0 takes no permission away and 0777 takes all of them, so getting 0640 under both shows that
  // the mode comes from the option and not from the mask. The folder is made before the mask is
  // set.
  for (mode_t mask : {mode_t{0}, mode_t{0777}}) {
    ScopedUmask umask(mask);
    ASSERT_TRUE(write_file_atomic(target, family, "old").has_value());
    ASSERT_TRUE(write_file_atomic(target, family, "new", {.mode = 0640}).has_value());
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_EQ(mode_of(target), 0640u) << "umask " << mask;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
  }
  // A document the user saves lets the umask decide.
  ScopedUmask umask(027);
  // 0666 less the bits of 027 is 0640: the group loses write and others lose everything.
  ASSERT_TRUE(write_file_atomic(target, family, "doc", {.mode = 0666, .umask_applies = true}).has_value());
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(AtomicWrite, EachWriteHasATwinOfItsOwnAndLeavesOthersAlone) {
  test::TempDir dir;
  const fs::path family = dir.path() / "settings.json.tmp";
  std::set<fs::path> names;
  for (int i = 0; i < 100; ++i) {
    // The twin must share the target's folder because a rename cannot cross file systems. The set
    // drops repeats, so 100 entries at the end prove 100 different names.
    const fs::path twin = twin_of_this_write(family);
    EXPECT_TRUE(is_twin_of("settings.json.tmp", twin.filename().string())) << twin;
    EXPECT_EQ(twin.parent_path(), dir.path());
    names.insert(twin);
  }
  EXPECT_EQ(names.size(), 100u);

  // What stands at the family's own name or at another writer's twin is neither written through (a link)
  // nor replaced nor removed.
  test::write_text(dir.path() / "victim", "keep");
  fs::create_symlink(dir.path() / "victim", family);
  test::write_text(dir.path() / "settings.json.999.0.tmp", "another writer's");
  ASSERT_TRUE(write_file_atomic(dir.path() / "settings.json", family, "x").has_value());
  EXPECT_EQ(test::read_text(dir.path() / "victim"), "keep");
  EXPECT_EQ(test::read_text(dir.path() / "settings.json.999.0.tmp"), "another writer's");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"victim", "settings.json.tmp",
                                                         "settings.json.999.0.tmp", "settings.json"}));
}

TEST(AtomicWrite, FailsWithoutTouchingTheTargetWhenTheFolderIsMissing) {
  test::TempDir dir;
  auto missing = dir.path() / "no" / "such";
  EXPECT_FALSE(write_file_atomic(missing / "a", missing / "a.tmp", "x").has_value());
  EXPECT_FALSE(read_file(missing / "a").has_value());
}

TEST(AtomicWrite, AFailedRenameRemovesTheTwinAndKeepsTheTarget) {
  test::TempDir dir;
  // A folder with something in it cannot be renamed over.
  test::write_text(dir.path() / "target" / "inside", "x");
  // The twin's folder is in order, so the failure comes at the rename, when the twin already holds
  // the new text and has to be removed again.
  auto written = write_file_atomic(dir.path() / "target", dir.path() / "target.tmp", "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
  EXPECT_EQ(test::read_text(dir.path() / "target" / "inside"), "x");
}

TEST(AtomicWrite, WithoutReplaceOnlyCreates) {
  test::TempDir dir;
  auto target = dir.path() / "item.bin";
  auto family = dir.path() / "item.tmp";
  ASSERT_TRUE(write_file_atomic(target, family, "first", {.replace = false}).has_value());
  // The second write has to lose to the existing file and still clear its own twin, which is why
  // the folder is listed afterwards.
  auto again = write_file_atomic(target, family, "second", {.replace = false});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(target).value(), "first");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"item.bin"});
  // A link in the target's place counts as existing too, even when it leads nowhere.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "linked.bin");
  EXPECT_FALSE(write_file_atomic(dir.path() / "linked.bin", family, "x", {.replace = false}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// Writers in several threads of this process and in a second process replace one file at once, while a
// reader reads it all the time: every write succeeds, every read is one of the written texts, and the
// last write is what stays.
TEST(AtomicWrite, ConcurrentWritersInThreadsAndProcessesNeverTearTheFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  const fs::path family = dir.path() / "shared.json.tmp";
  constexpr int kWriters = 4;
  constexpr int kWrites = 300;
  // Texts of different lengths, so that a mix of two could pass for neither.
  auto text_of = [](int writer, int i) { return std::string(50 + 37 * writer + i % 7, 'a' + writer); };
  std::set<std::string> texts;
  // The bound is inclusive: numbers 0 to 4 with seven lengths give the 35 texts a read may return.
  for (int w = 0; w <= kWriters; ++w) {
    for (int i = 0; i < 7; ++i) texts.insert(text_of(w, i));
  }
  // The file has to exist before the reader starts, because a read that finds nothing counts as a
  // bad one.
  ASSERT_TRUE(write_file_atomic(target, family, text_of(0, 0), {.sync = false}));

  auto outcome = test::write_concurrently(
      kWriters, kWrites,
      [&](int writer, int i) {
        return write_file_atomic(target, family, text_of(writer, i), {.sync = false}).has_value();
      },
      [&]() -> std::optional<std::string> {
        auto read = read_file(target);
        // An empty optional reports a good read; otherwise the text that was found goes back, or
        // the error's message in angle brackets.
        if (read && texts.contains(*read)) return std::nullopt;
        return read ? *read : "<" + read.error().message() + ">";
      });
  EXPECT_TRUE(outcome.other_process_ok) << "a write of the other process failed";
  EXPECT_EQ(outcome.failed_writes, 0);
  // The streamed message is built only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(outcome.bad_reads.empty())
      << outcome.bad_reads.size() << " bad reads, the first: " << outcome.bad_reads.front();
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.json"});
  ASSERT_TRUE(write_file_atomic(target, family, "last"));
  EXPECT_EQ(read_file(target).value(), "last");
}

TEST(Twins, AFamilyIsItsOwnNameAndEveryNameWithSomethingBeforeItsExtension) {
  struct Case {
    const char* family;
    const char* name;
    bool twin;
  };
  // A name belongs if it equals the family, or if it consists of the part before the extension, a
  // dot, at least one character and the extension. So settings.json..tmp fails with nothing
  // between its dots, and vault-key-locked.5.tmp fails because a hyphen follows vault-key where
  // the dot must stand.
  for (const Case& c : std::initializer_list<Case>{{"settings.json.tmp", "settings.json.12.3.tmp", true},
                                                   {"settings.json.tmp", "settings.json.tmp", true},
                                                   {"settings.json.tmp", "settings.json.x.tmp", true},
                                                   {"settings.json.tmp", "settings.json..tmp", false},
                                                   {"settings.json.tmp", "settings.json", false},
                                                   {"settings.json.tmp", "settings.json.lock", false},
                                                   {"settings.json.tmp", "settings.json.1.tmpx", false},
                                                   {"vault-key.tmp", "vault-key.5.tmp", true},
                                                   {"vault-key.tmp", "vault-key-locked.5.tmp", false},
                                                   {"vault-key.tmp", "vault-keyX.5.tmp", false},
                                                   {"vault-key.tmp", "vault-key.bin", false},
                                                   {".a.part", ".a.1.2.part", true},
                                                   {".a.part", ".a.1.2.tmp", false}}) {
    EXPECT_EQ(is_twin_of(c.family, c.name), c.twin) << c.family << " " << c.name;
  }
}

TEST(Twins, RemovingTheFamilyLeavesEveryOtherFile) {
  test::TempDir dir;
  for (const char* name : {"vault-key.1.0.tmp", "vault-key.tmp", "vault-key.99.tmp", "vault-key.bin",
                           "vault-key-locked.1.0.tmp", "store.lock"}) {
    test::write_text(dir.path() / name, "x");
  }
  test::write_text(dir.path() / "vault-key.7.tmp" / "inside", "a folder is no twin of ours");
  remove_twins(dir.path() / "vault-key.tmp");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"vault-key.bin", "vault-key-locked.1.0.tmp",
                                                         "store.lock", "vault-key.7.tmp"}));
}

TEST(ReadFile, ReadsOnlyRegularFilesWithoutWaitingAndWithinItsBound) {
  test::TempDir dir;
  test::write_text(dir.path() / "ten", "0123456789");
  EXPECT_EQ(read_file(dir.path() / "ten", 10).value(), "0123456789");
  // The bound is inclusive: ten bytes pass with 10 and are refused with 9, rather than cut short.
  EXPECT_EQ(read_file(dir.path() / "ten", 9).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
  test::write_text(dir.path() / "empty", "");
  EXPECT_EQ(read_file(dir.path() / "empty", 0).value(), "");

  // Nobody writes to the FIFO: opening it to read would wait forever.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const fs::path socket_path = dir.path() / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the - 1 keep a terminating zero behind the path.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // /dev/zero never ends, so reading it to its end would not return.
  for (const fs::path& special : {dir.path() / "fifo", dir.path(), fs::path("/dev/zero"), socket_path}) {
    auto read = read_file(special);
    ASSERT_FALSE(read.has_value()) << special;
    // The error has to differ from that of a missing file, so that a caller can tell an unusable
    // path from an absent one.
    EXPECT_NE(read.error(), std::errc::no_such_file_or_directory) << special;
    auto secret = read_secret_file(special, 100);
    EXPECT_FALSE(secret.has_value()) << special;
  }
  ::close(sock);
}

TEST(SecretFile, ReadsWholeFilesWithinItsBoundAndNeverThroughALink) {
  test::TempDir dir;
  // 70000 equals the bound below, so the largest size passes just at the limit; 0 checks that an
  // empty file is content and not an error.
  for (std::size_t size : {0u, 1u, 70000u}) {
    const std::string content(size, 's');
    ASSERT_TRUE(write_file_atomic(dir.path() / "f", dir.path() / "f.tmp", content).has_value());
    auto read = read_secret_file(dir.path() / "f", 70000);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->data(), read->data() + read->size()), content);
  }
  EXPECT_EQ(read_secret_file(dir.path() / "f", 69999).error(), std::errc::file_too_large);
  auto missing = read_secret_file(dir.path() / "missing", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  // Refusing a final link while opening yields this error; read_file follows the same link and
  // succeeds.
  EXPECT_EQ(read_secret_file(dir.path() / "link", 70000).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(read_file(dir.path() / "link").has_value());
}

TEST(PrivateDirectories, CreatesMissingFoldersForTheOwnerOnlyWhateverTheUmask) {
  // Under 0777 a plain mkdir gives a folder without any permission, so an unprivileged owner could
  // not create b inside a. Each level therefore needs its mode set before the next one is made.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    ScopedUmask umask(mask);
    test::TempDir dir;
    // Sets a known mode that differs from 0700, so the check below can tell that the existing
    // folder was left as it was.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    auto deep = dir.path() / "a" / "b" / "c";
    ASSERT_FALSE(create_private_directories(deep));
    for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b", deep})
      EXPECT_EQ(mode_of(folder), 0700u) << folder << " umask " << mask;
    EXPECT_EQ(mode_of(dir.path()), 0755u);  // existing folders keep their permissions
    EXPECT_FALSE(create_private_directories(deep));
  }
  test::TempDir dir;
  test::write_text(dir.path() / "file", "x");
  EXPECT_EQ(create_private_directories(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

TEST(PrivateDirectories, AFolderOfOurOwnIsClosedToOthersAndALinkIsLeftAlone) {
  ScopedUmask umask(0);
  test::TempDir dir;
  fs::create_directory(dir.path() / "ours");
  fs::permissions(dir.path() / "ours", fs::perms(0777));
  ASSERT_FALSE(make_private_directory(dir.path() / "ours"));
  EXPECT_EQ(mode_of(dir.path() / "ours"), 0700u);
  ASSERT_FALSE(make_private_directory(dir.path() / "new" / "deeper"));
  EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "new" / "deeper"), 0700u);

  fs::create_directory(dir.path() / "elsewhere");
  fs::permissions(dir.path() / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  // This is a success although nothing changes: the mode of the folder behind the link stays 0755.
  ASSERT_FALSE(make_private_directory(dir.path() / "link"));
  EXPECT_EQ(mode_of(dir.path() / "elsewhere"), 0755u);
}

TEST(PlainDirectories, NewFoldersGetTheModeLessTheUmaskAndNeverMore) {
  // 0755 less 077 is 0700, since only the owner's bits survive.
  for (auto [mask, expected] : {std::pair<mode_t, unsigned>{0, 0755}, {077, 0700}}) {
    ScopedUmask umask(mask);
    test::TempDir dir;
    ASSERT_FALSE(create_directories(dir.path() / "Downloads" / "x", 0755));
    EXPECT_EQ(mode_of(dir.path() / "Downloads"), expected) << "umask " << mask;
    EXPECT_EQ(mode_of(dir.path() / "Downloads" / "x"), expected) << "umask " << mask;
  }
}

TEST(PrivateFolder, OnlyAFolderOfThisUsersClosedToOthersInAFolderNobodyElseChangesPasses) {
  // arrange spoils a folder that starts out private, so a refusal can be traced to the one thing
  // changed. A lambda without captures converts to this function pointer. An expected value of
  // std::errc() is zero and means no error.
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& parent, const fs::path& folder);
    std::errc expected;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"private", [](const fs::path&, const fs::path&) {}, std::errc()},
      {"missing", [](const fs::path&, const fs::path& folder) { fs::remove(folder); },
       std::errc::no_such_file_or_directory},
      {"open to the group",
       [](const fs::path&, const fs::path& folder) { fs::permissions(folder, fs::perms(0750)); },
       std::errc::operation_not_permitted},
      {"open to others",
       [](const fs::path&, const fs::path& folder) { fs::permissions(folder, fs::perms(0701)); },
       std::errc::operation_not_permitted},
      {"a link to a private folder",
       [](const fs::path& parent, const fs::path& folder) {
         // The folder behind the link stays private, so the refusal is due to the link itself.
         fs::rename(folder, parent / "moved");
         fs::create_directory_symlink(parent / "moved", folder);
       },
       std::errc::operation_not_permitted},
      {"a file",
       [](const fs::path&, const fs::path& folder) {
         fs::remove(folder);
         test::write_text(folder, "x");
       },
       std::errc::operation_not_permitted},
      {"in a parent others may change",
       [](const fs::path& parent, const fs::path&) { fs::permissions(parent, fs::perms(0777)); },
       std::errc::operation_not_permitted},
      {"another user's",
       [](const fs::path&, const fs::path& folder) { ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0); },
       std::errc::operation_not_permitted, true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    test::TempDir dir;
    const fs::path parent = dir.path() / "data";
    const fs::path folder = parent / "store";
    // Creates parent and folder alike, both with 0700, which is the state the first case expects
    // to pass.
    ASSERT_FALSE(create_private_directories(folder));
    c.arrange(parent, folder);
    EXPECT_EQ(check_private_folder(folder), c.expected) << c.what;
  }
}

TEST(NewFile, IsCreatedOnlyWhereNothingIs) {
  // With no bit masked, 0600 has to come from the argument.
  ScopedUmask umask(0);
  test::TempDir dir;
  auto path = dir.path() / "marker";
  ASSERT_FALSE(create_new_file(path, 0600));
  EXPECT_EQ(read_file(path).value(), "");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(create_new_file(path, 0600), std::errc::file_exists);
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  EXPECT_EQ(create_new_file(dir.path() / "link", 0600), std::errc::file_exists);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

TEST(Zeroize, ClearsTheWholeAllocation) {
  std::string secret(100, 'k');
  // Shrinking keeps the buffer, so 90 old characters lie behind the new end, where size() no
  // longer reaches.
  secret.resize(10);
  zeroize_string(secret);
  EXPECT_TRUE(secret.empty());
  std::optional<std::string> token = "token";
  zeroize_optional_string(token);
  EXPECT_FALSE(token.has_value());
}

}  // namespace
}  // namespace base
