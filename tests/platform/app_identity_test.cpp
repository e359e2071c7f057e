/*
 * Tests the desktop entries and the mimeapps.list edits through which the application gets its
 * display name and its URL scheme. The functions that only build text are checked against exact
 * output, and those that register are run for real. Registration finds its folders through
 * environment variables, so each such test first makes a temporary folder and points the variables
 * into it. The last test also needs /usr/bin/gio, which must find and start the registered
 * handler.
 */
#include "platform/app_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/file.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(DesktopEntry, QuotesTheExecutableAndRefusesWhatCannotBeQuoted) {
  struct Case {
    const char* path;
    const char* exec;  // nothing: no entry
  };
  // Two layers of escaping add up. Quoting in Exec puts a backslash before a quote, backtick,
  // dollar or backslash, and the entry's string syntax then doubles every backslash. A quote thus
  // gets two in front, and a single backslash in the path becomes four. "%" is doubled because it
  // starts a field code. A line break would let the path add keys of its own, such as Name=Evil,
  // so there is no entry at all.
  for (auto c : std::initializer_list<Case>{
           {"/opt/brimla/brimla", R"(Exec="/opt/brimla/brimla")"},
           {"/opt/my apps/brimla", R"(Exec="/opt/my apps/brimla")"},
           {"/opt/a\"b`c$d\\e/brimla", R"(Exec="/opt/a\\"b\\`c\\$d\\\\e/brimla")"},
           {"/opt/100%/brimla", R"(Exec="/opt/100%%/brimla")"},
           {"/opt/x\nName=Evil/brimla", nullptr},
           {"/opt/x\rb", nullptr},
           {"/opt/x\tb", nullptr},
           {"", nullptr},
       }) {
    auto text = desktop_entry_text("ai.brimla.windows", "Brimla", c.path);
    if (c.exec == nullptr) {
      EXPECT_FALSE(text) << c.path;
      // A refusal has no text to compare, so the dereference below is reached only by rows that
      // expect an entry.
      continue;
    }
    ASSERT_TRUE(text) << c.path;
    EXPECT_EQ(*text, std::string("[Desktop Entry]\nType=Application\nName=Brimla\n") + c.exec +
                         "\nTerminal=false\nStartupWMClass=ai.brimla.windows\n");
  }
}

TEST(DesktopEntry, IsWrittenUnderTheDataHome) {
  test::TempDir dir;
  // Must be set before registering, or the entry would land in the data folder of whoever runs the
  // test.
  test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  auto path = dir.path() / "applications/ai.brimla.windows.desktop";
  auto text = base::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nName=Brimla\n"), std::string::npos);
  // Writing it again leaves the same single file.
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  EXPECT_EQ(base::read_file(path), text);
  // A default-constructed directory_iterator is the end, so the distance is the number of files in
  // the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "applications"), {}), 1);
}

// A changed entry is written under the entries' lock, which removes the twins that writers killed mid-write
// left, and the folders made for it are the user's alone.
TEST(DesktopEntry, AChangeRemovesWhatKilledWritersLeftInAPrivateFolder) {
  test::TempDir dir;
  test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  test::ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").string());
  // With the mask at 0, the modes checked below are those that the code asks for. A common mask
  // such as 022 would turn 0666 into 0644 and hide a file made writable by everyone.
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  ::umask(previous);
  const auto applications = dir.path() / "data" / "applications";
  const auto path = applications / "ai.brimla.windows.desktop";
  struct stat st {};
  ASSERT_EQ(::stat(applications.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0022 covers the write bits of group and others; reading the entry is not restricted here.
  EXPECT_EQ(st.st_mode & 0022, 0u);

  // The old text differs from what registering produces, so the next call has something to write
  // and reaches the cleanup.
  test::write_text(path, "[Desktop Entry]\nName=Old\n");
  // Both shapes of temporary name, with one number and with two, have to be recognised as this
  // entry's leftovers.
  for (const char* leftover : {"ai.brimla.windows.desktop.41.tmp", "ai.brimla.windows.desktop.42.3.tmp"})
    test::write_text(applications / leftover, "left by a writer that died");
  // Another entry's temporary file may belong to a writer still at work, so the cleanup must go by
  // the entry's name and not by ".tmp" alone.
  test::write_text(applications / "other.desktop.43.0.tmp", "another entry's");
  ASSERT_TRUE(register_application_display_name("ai.brimla.windows", "Brimla"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(applications))
    names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ai.brimla.windows.desktop", "other.desktop.43.0.tmp"}));
  // The lock file lies under LOCALAPPDATA, outside the applications folder, and stays there after
  // the call.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "local" / "ai.brimla.windows" / "desktop-entries.lock"));
}

TEST(UrlSchemeEntry, HandsTheUrlAfterTheSwitchAndRefusesWhatCannotBeWritten) {
  auto text = url_scheme_entry_text("com.example.Apps.1-x", "Brimla Google Sign-In", "/opt/my apps/brimla",
                                    "--google-oauth-callback");
  ASSERT_TRUE(text);
  // The scheme is lowered in MimeType, from "com.example.Apps.1-x" to "com.example.apps.1-x". "%u"
  // stands outside the quotes, where the desktop puts in the URL as an argument of its own after
  // the switch.
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Brimla Google Sign-In\n"
            "Exec=\"/opt/my apps/brimla\" \"--google-oauth-callback\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/com.example.apps.1-x;\n");

  // A scheme has to begin with a letter, and spaces, underscores, colons, slashes and line breaks
  // are refused. The last one would otherwise add a second MimeType line.
  for (const char* scheme : {"", "1abc", "a b", "a_b", "a:b", "a/b", "a\nMimeType=text/html"}) {
    EXPECT_FALSE(url_scheme_entry_text(scheme, "N", "/opt/brimla", "--s")) << scheme;
  }
  // One field at a time carries a line break while the others stay valid, so each refusal can be
  // traced to that field.
  EXPECT_FALSE(url_scheme_entry_text("x", "N", "/opt/x\nExec=evil", "--s"));
  EXPECT_FALSE(url_scheme_entry_text("x", "N\nExec=evil", "/opt/brimla", "--s"));
  EXPECT_FALSE(url_scheme_entry_text("x", "N", "/opt/brimla", "--s\n"));
}

TEST(MimeappsList, SetsTheDefaultAndKeepsEverythingElse) {
  constexpr std::string_view kKey = "x-scheme-handler/s";
  struct Case {
    const char* before;
    const char* after;
  };
  // Only the [Default Applications] group is edited: the same key under another group keeps its
  // value. A missing group is appended after a blank line, and a last line without a line break
  // gets one first. Existing "\r\n" endings stay, while the added line ends in "\n".
  for (auto c : std::initializer_list<Case>{
           {"", "[Default Applications]\nx-scheme-handler/s=b.desktop\n"},
           {"[Added Associations]\ntext/plain=e.desktop;\n",
            "[Added Associations]\ntext/plain=e.desktop;\n\n[Default "
            "Applications]\nx-scheme-handler/s=b.desktop\n"},
           // Replaced where it stands, whatever the spacing and letter case of the key.
           {"# mine\n[Default Applications]\ntext/html=f.desktop\n X-Scheme-Handler/S = "
            "old.desktop\nimage/png=v.desktop\n"
            "[Added Associations]\nx-scheme-handler/s=old.desktop;\n",
            "# mine\n[Default "
            "Applications]\ntext/html=f.desktop\nx-scheme-handler/s=b.desktop\nimage/png=v.desktop\n"
            "[Added Associations]\nx-scheme-handler/s=old.desktop;\n"},
           // Added after the group's last entry, before the blank line and the next group.
           {"[Default Applications]\ntext/html=f.desktop\n\n[Removed "
            "Associations]\nx-scheme-handler/s=b.desktop;\n",
            "[Default Applications]\ntext/html=f.desktop\nx-scheme-handler/s=b.desktop\n\n[Removed "
            "Associations]\n"
            "x-scheme-handler/s=b.desktop;\n"},
           {"[Default Applications]", "[Default Applications]\nx-scheme-handler/s=b.desktop\n"},
           {"[Default Applications]\r\ntext/html=f.desktop\r\n",
            "[Default Applications]\r\ntext/html=f.desktop\r\nx-scheme-handler/s=b.desktop\n"},
       }) {
    EXPECT_EQ(with_default_application(c.before, kKey, "b.desktop"), c.after) << c.before;
  }
}

// The desktop's own tool finds the handler and starts it with the URL after the switch.
TEST(UrlScheme, TheDesktopOpensItsUrlsWithTheRegisteredEntry) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  // This environment is for the gio processes. XDG_DATA_DIRS names a folder that is never made, so
  // handlers installed on the machine cannot answer in place of the registered one.
  const std::vector<std::string> env = {
      "HOME=" + dir.path().string(), "XDG_DATA_HOME=" + data.string(), "XDG_CONFIG_HOME=" + config.string(),
      "XDG_DATA_DIRS=" + (dir.path() / "none").string(), "PATH=/usr/bin:/bin"};
  {
    // Registration runs inside this process and reads its variables, so they are set for this
    // block only.
    test::ScopedEnv data_env("XDG_DATA_HOME", data.string());
    test::ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
    test::write_text(config / "mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
    ASSERT_TRUE(register_url_scheme("ai.brimla.windows", "com.example.Test", "Brimla Google Sign-In",
                                    "--google-oauth-callback"));
    // Registering again must change nothing: a second default line or a further file would fail
    // the checks below.
    ASSERT_TRUE(register_url_scheme("ai.brimla.windows", "com.example.Test", "Brimla Google Sign-In",
                                    "--google-oauth-callback"));
  }
  const auto entry = data / "applications/ai.brimla.windows-com.example.test.desktop";
  auto text = test::read_text(entry);
  // register_url_scheme takes no path, so the entry has to name the running executable, here the
  // test program.
  EXPECT_NE(text.find(fmt::format("\nExec=\"{}\" ", current_executable_path()->string())), std::string::npos);
  EXPECT_EQ(test::read_text(config / "mimeapps.list"),
            "[Default Applications]\ntext/plain=editor.desktop\n"
            "x-scheme-handler/com.example.test=ai.brimla.windows-com.example.test.desktop\n");
  // No temporary twin is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "applications"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), {}), 1);

  auto query = test::run_process("/usr/bin/gio", {"mime", "x-scheme-handler/com.example.test"}, env);
  EXPECT_NE(query.out.find("ai.brimla.windows-com.example.test.desktop"), std::string::npos)
      << query.out << query.err;

  // The same entry with a program that writes down its arguments, opened the way a browser hands on a
  // redirect. The desktop does not wait for the handler, so the test waits for its record.
  const auto record = dir.path() / "arguments";
  // The space in the name makes the quoting matter, since an unquoted path would be split into two
  // words.
  const auto recorder = dir.path() / "record args";
  // Brackets around each argument show where one ends, so a split or joined URL would be noticed.
  // The script writes to a twin and renames it, so the record appears only when complete and the
  // wait below can go by its existence.
  test::write_text(recorder, fmt::format("#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done > '{0}.tmp'\n"
                                         "mv '{0}.tmp' '{0}'\n",
                                         record.string()));
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  // The file name stays the same, so the default set in mimeapps.list now leads to the recorder.
  test::write_text(entry, *url_scheme_entry_text("com.example.test", "Brimla Google Sign-In", recorder,
                                                 "--google-oauth-callback"));
  auto opened = test::run_process("/usr/bin/gio",
                                  {"open", "com.example.test:/oauth2redirect?code=4/a%20b&state=x"}, env);
  EXPECT_EQ(opened.code, 0) << opened.err;
  // Waits at most 1000 times 10 ms, about ten seconds, and ends as soon as the record is there.
  for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(record));
  // The URL must arrive as one argument and unchanged: "%20" is not decoded and "&" is not taken
  // for shell syntax.
  EXPECT_EQ(test::read_text(record),
            "[--google-oauth-callback]\n[com.example.test:/oauth2redirect?code=4/a%20b&state=x]\n");
}

}  // namespace
}  // namespace platform
