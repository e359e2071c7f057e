/*
 * Saves Base64 text as files in a temporary user's Downloads folder and checks the names chosen,
 * the bytes written and what a failure leaves behind. A suggested name is first reduced to one
 * clean file name; if that is taken, numbers from 2 to kLastDownloadNumber are tried. Empty
 * content and bad Base64 are refused before the folder is made. The fixture's tests start without
 * a Downloads folder, and saves within one test see the files of earlier ones.
 */
#include "services/downloads.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "shell/commands.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/fork_probe.h"
#include "support/isolated_user.h"

namespace {

namespace fs = std::filesystem;

std::string b64(std::string_view text) {
  return base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string repeated(std::string_view text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(DownloadName, IsOneCleanFileNameOfTheFolder) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // What follows the last slash of either kind counts, so "folder/" leaves nothing and gets the
  // default. Two limits apply: 120 characters and 250 bytes. 83 three-byte characters take 249
  // bytes: "a" still fits at 250, while a two-byte character would make 251 and is dropped whole.
  // 82 of them and "ab" take 248, and a four-byte emoji would make 252. White space laid bare by
  // dropping dots or by the cut is not trimmed again.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"a\\b\\report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"folder/", "Brimla download"},
      {"..", "Brimla download"},
      {".", "Brimla download"},
      {"foo/..", "Brimla download"},
      {"...", "Brimla download"},
      {"   \t ", "Brimla download"},
      {"", "Brimla download"},
      {"..hidden.txt", "hidden.txt"},
      {".env", "env"},
      {"  spaced  .txt  ", "spaced  .txt"},
      {"\xE3\x80\x80wide\xC2\xA0", "wide"},  // U+3000 and U+00A0 are white space
      {"a:b\tc.txt", "a-b-c.txt"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"x\xC2\x85y", "x-y"},  // U+0085 inside is a control character
      {". .", " ."},          // dots go first; what is left is not only white space
      {"C:report", "C-report"},
      {"star*?<>|\".txt", "star*?<>|\".txt"},  // allowed in file names here
      {std::string(200, 'n'), std::string(120, 'n')},
      {std::string(119, 'n') + "  tail",
       std::string(119, 'n') + " "},  // a cut ending in white space keeps it
      {std::string(50, '.') + "x", "x"},
      // The file system counts bytes: whole characters are kept as long as 250 bytes hold them.
      {repeated("\xE6\x96\x87", 83) + "a", repeated("\xE6\x96\x87", 83) + "a"},
      {repeated("\xE6\x96\x87", 83) + "\xC3\xA9", repeated("\xE6\x96\x87", 83)},
      {repeated("\xE6\x96\x87", 82) + "ab\xF0\x9F\x98\x80", repeated("\xE6\x96\x87", 82) + "ab"},
      // A cut that leaves only white space gives the default name.
      {"." + repeated("\xE3\x80\x80", 90) + "x", "Brimla download"},
  };
  for (const Case& c : cases) EXPECT_EQ(services::clean_download_name(c.name), c.expected) << c.name;
}

TEST(DownloadName, NumbersGoBeforeTheExtension) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The number goes before the last dot, so "archive.tar.gz" keeps just ".gz" behind it. For "
  // .txt" the stem is one space; the added " 7" makes that two spaces before the digit.
  const Case cases[] = {
      {"report.pdf", "report 7.pdf"},
      {"archive.tar.gz", "archive.tar 7.gz"},
      {"notes", "notes 7"},
      {"env", "env 7"},
      {"Brimla download", "Brimla download 7"},
      {" .txt", "  7.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(services::numbered_download_name(c.name, 7), c.expected) << c.name;
}

class SaveDownload : public testing::Test {
 protected:
  fs::path downloads() const { return user_.home() / "Downloads"; }
  test::IsolatedUser user_;
};

TEST_F(SaveDownload, WritesNewFilesUnderFreeNamesInTheDownloadsFolder) {
  ASSERT_FALSE(fs::exists(downloads()));
  struct Case {
    std::string name;
    std::string saved;
  };
  // Order matters here. "dir/report.pdf" cleans to the "report.pdf" already there and becomes
  // number 2, the third case number 3; "" and "/" likewise share the default name.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"dir/report.pdf", "report 2.pdf"},
      {"report.pdf", "report 3.pdf"},
      {".env", "env"},
      {".env", "env 2"},
      {"notes", "notes"},
      {"notes", "notes 2"},
      {"", "Brimla download"},
      {"/", "Brimla download 2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string content = fmt::format("content {}", n++);
    auto saved = services::save_download(c.name, b64(content));
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_EQ(*saved, c.saved);
    EXPECT_EQ(test::read_text(downloads() / c.saved), content) << c.name;
  }
  // Nothing else is left in the folder, no half-written twin in particular.
  EXPECT_EQ(names_in(downloads()).size(), std::size(cases));
}

// A Downloads folder made for a save (and its missing parents) is never writable by others, even under a
// umask that takes nothing away; the saved file's readers are the umask's to decide.
TEST_F(SaveDownload, AFolderMadeForTheSaveIsNeverOpenToOthersWrites) {
  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early.
  const mode_t previous = ::umask(0);
  auto saved = services::save_download("a.txt", b64("x"));
  ::umask(previous);
  ASSERT_TRUE(saved) << saved.error();
  struct stat st {};
  ASSERT_EQ(::stat(downloads().c_str(), &st), 0);
  // With no umask in the way, the folder's 0755 must come from the save itself. The file's 0666
  // would become 0644 under a umask of 022.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((downloads() / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(SaveDownload, NeverTouchesWhatIsThere) {
  fs::create_directories(downloads());
  test::write_text(downloads() / "kept.txt", "old");
  // A dangling link: its name is taken although fs::exists, which follows links, says false.
  // Writing through it would create "nowhere", which the check below looks for.
  fs::create_symlink(downloads() / "nowhere", downloads() / "link.txt");
  fs::create_directory(downloads() / "folder");

  EXPECT_EQ(services::save_download("kept.txt", b64("new")), "kept 2.txt");
  EXPECT_EQ(services::save_download("link.txt", b64("new")), "link 2.txt");
  EXPECT_EQ(services::save_download("folder", b64("new")), "folder 2");
  EXPECT_EQ(test::read_text(downloads() / "kept.txt"), "old");
  EXPECT_FALSE(fs::exists(downloads() / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(downloads() / "link.txt"));
}

TEST_F(SaveDownload, FailsWhenEveryNumberIsTaken) {
  fs::create_directories(downloads());
  test::write_text(downloads() / "busy.txt", "0");
  // busy.txt itself stands in for number 1, so filling 2 up to the last number gives
  // kLastDownloadNumber files, the count compared at the end.
  for (unsigned n = 2; n <= services::kLastDownloadNumber; ++n) {
    test::write_text(downloads() / services::numbered_download_name("busy.txt", n), "");
  }
  EXPECT_EQ(services::save_download("busy.txt", b64("new")),
            std::unexpected(std::string("write failed: File exists")));
  EXPECT_EQ(test::read_text(downloads() / "busy.txt"), "0");
  EXPECT_EQ(names_in(downloads()).size(), services::kLastDownloadNumber);
}

TEST_F(SaveDownload, RefusesBadInputBeforeWriting) {
  struct Case {
    std::string data;
    std::string error;
  };
  // "hello" encodes to "aGVsbG8=": its last group carries 18 bits for 16 bits of content, so the
  // low two bits of the third character must be zero. "8" stands for 60, binary 111100; "9" stands
  // for 61, binary 111101, and a lenient decoder would give the same five bytes for both.
  const Case cases[] = {
      {"", "size"},                // decodes to nothing
      {"aGVsbG8", "bad data"},     // "hello" without its padding
      {"aGVs\nbG8=", "bad data"},  // a line break inside
      {"aGVsbG8= ", "bad data"},
      {"aGVsbG9=", "bad data"},  // unused bits set: not the canonical form
      {"aGVsbG8_", "bad data"},  // the URL alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::save_download("x.txt", c.data), std::unexpected(c.error)) << c.data;
  }
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(SaveDownload, ReportsAFolderThatCannotBeMade) {
  test::write_text(downloads(), "a file where the folder belongs");
  EXPECT_EQ(services::save_download("x.txt", b64("data")),
            std::unexpected(std::string("no downloads folder")));
}

TEST_F(SaveDownload, LongNamesInAnyScriptFitTheFileSystemWithTheirNumbers) {
  struct Case {
    const char* what;
    std::string name;
    std::string saved;  // the first save's name
  };
  // 120 ideographs would take 360 bytes, so 83 remain with 249. 62 emoji take 248 and a 63rd would
  // make 252, so ".pdf" is lost: the cut does not spare the extension. "a.txt" and 61 emoji take 5
  // + 244 = 249.
  const Case cases[] = {
      {"120 ideographs", repeated("\xE6\x96\x87", 120), repeated("\xE6\x96\x87", 83)},
      {"120 emoji", repeated("\xF0\x9F\x98\x80", 120) + ".pdf", repeated("\xF0\x9F\x98\x80", 62)},
      {"emoji after an extension", "a.txt" + repeated("\xF0\x9F\x98\x80", 115),
       "a.txt" + repeated("\xF0\x9F\x98\x80", 61)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(base::is_valid_utf8(c.saved));
    EXPECT_EQ(services::save_download(c.name, b64("one")), c.saved) << c.what;
    auto second = services::save_download(c.name, b64("two"));
    EXPECT_EQ(second, services::numbered_download_name(c.saved, 2)) << c.what;
    EXPECT_EQ(test::read_text(downloads() / c.saved), "one") << c.what;
    if (second) {
      EXPECT_EQ(test::read_text(downloads() / *second), "two") << c.what;
    }
    // The last number still fits: the name on disk stays within the file system's limit.
    const std::string last = services::numbered_download_name(c.saved, services::kLastDownloadNumber);
    // A cleaned name takes at most 250 bytes, which leaves five of the 255 for the space and the
    // number. The write below has the file system itself confirm it.
    EXPECT_LE(last.size(), 255u) << c.what;
    test::write_text(downloads() / last, "");
  }
}

TEST(SaveDownloadCut, AWriteThatFailsPartWayLeavesNothingBehind) {
  // In a child: files may not grow past 4 KiB there, so the write of 64 KiB fails after its first part.
  EXPECT_EXIT(
      {
        std::string failure = [] {
          // Lives inside the lambda so that it is destroyed on return: std::exit below does not
          // run the destructors of local objects.
          test::IsolatedUser user;
          ::signal(SIGXFSZ, SIG_IGN);
          // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
          // process. The limit and the signal setting hold for the whole process, and a lowered
          // hard limit cannot be raised again without privilege, hence the child.
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = 4096;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit");
          auto saved = services::save_download("big.bin", b64(std::string(65536, 'x')));
          if (saved != std::unexpected(std::string("write failed: File too large"))) {
            return saved ? "saved as " + *saved : saved.error();
          }
          // Up to 4096 of the 65536 bytes can be written before the failure, so an empty folder
          // shows that no partial file stayed.
          if (!names_in(user.home() / "Downloads").empty()) return std::string("something was left behind");
          return std::string();
        }();
        test::require_in_child(failure.empty(), failure.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SaveDownload, LimitsApplyToTheTextBeforeDecodingAndToTheContent) {
  // At the limit the text is decoded (and this one is not Base64); one byte more is refused unread.
  std::string text(services::kMaxDownloadBase64Bytes, '!');
  // "!" is not in the Base64 alphabet, so "bad data" shows that the text got as far as the
  // decoder; "size" for one byte more shows that the length is checked before that.
  EXPECT_EQ(services::save_download("x", text), std::unexpected(std::string("bad data")));
  text.push_back('!');
  EXPECT_EQ(services::save_download("x", text), std::unexpected(std::string("size")));
  text = {};

  // Zero bytes, written out directly: "AAAA" is three of them, "AAA=" two.
  std::string over(services::kMaxDownloadBytes / 3 * 4 + 4, 'A');
  // Holds when kMaxDownloadBytes divided by 3 leaves 2. With a limit of 5, say, the text has 5 / 3
  // * 4 + 4 = 8 characters, which decode to 6 bytes, one too many; the closing "=" further down
  // takes one off and lands on 5.
  ASSERT_EQ(over.size() / 4 * 3, services::kMaxDownloadBytes + 1);
  EXPECT_EQ(services::save_download("big.bin", over), std::unexpected(std::string("size")));
  over = {};
  std::string at_limit(services::kMaxDownloadBytes / 3 * 4 + 4, 'A');
  at_limit.back() = '=';
  EXPECT_EQ(services::save_download("big.bin", at_limit), "big.bin");
  EXPECT_EQ(fs::file_size(downloads() / "big.bin"), services::kMaxDownloadBytes);
}

TEST_F(SaveDownload, AnswersThroughTheRouter) {
  test::TestCall call("save_download", fmt::format(R"({{"name":"a/b.txt","dataBase64":"{}"}})", b64("hi")));
  ASSERT_TRUE(shell::invoke_handler(test::recorded_fake_app(), call.call));
  EXPECT_EQ(call.answers->now(), test::resolved(R"("b.txt")"));
  EXPECT_EQ(test::read_text(downloads() / "b.txt"), "hi");

  test::TestCall missing("save_download", R"({"name":"b.txt"})");
  // A missing argument still counts as a handled command: invoke_handler returns true and the
  // error arrives as a rejected answer.
  ASSERT_TRUE(shell::invoke_handler(test::recorded_fake_app(), missing.call));
  EXPECT_EQ(missing.answers->now(), test::rejected("invalid args `dataBase64` for command `save_download`: "
                                                   "command save_download missing required key dataBase64"));
}

}  // namespace
