/*
 * Tests the settings file from text to disk: parsing, the exact text written, the error of each
 * failed save, and saves that overlap. Records are built from the defaults with a few changes,
 * written with save_settings_to and compared after load_settings_from. Reading has no error
 * result: a file that cannot be used gives the default record, so most refusals are checked by
 * comparing with default_settings().
 */
#include "state/settings.h"

#include <cmath>
#include <limits>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/concurrent_writes.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace state {
namespace {

namespace fs = std::filesystem;

// Returns the defaults after change has edited them, so each expected record names only the fields
// its case is about.
Settings with(auto change) {
  Settings s = default_settings();
  change(s);
  return s;
}

// Missing members take their defaults and unknown ones are ignored. A text outside the known
// spellings, in which case counts, reads as the default, whereas a wrong type or a number out of
// range refuses the file.
TEST(SettingsFile, ReadsOnlyAWholeValidRecordAndNormalisesItsTexts) {
  const Settings defaults = default_settings();
  struct Case {
    // A string_view and not a char pointer, because one case ends in two NUL bytes. A pointer
    // would lose them and the text would then read as a valid record.
    std::string_view text;
    Settings expected;
  };
  using namespace std::string_view_literals;
  // Zoom may be written as the integer 2, but lockAfterMinutes may not be written as 15.0: the
  // minutes must be a whole number in form as well as in value. 4294967296 is one more than 32
  // bits hold.
  const Case cases[] = {
      {R"({"zoom": 1.3})", with([](Settings& s) { s.zoom = 1.3; })},
      {" \t\r\n{\"lock\": true}\n ", with([](Settings& s) { s.lock = true; })},
      {R"({"channel": "beta", "appearance": "dark"})", with([](Settings& s) {
         s.channel = "beta";
         s.appearance = "dark";
       })},
      {R"({"channel": "Beta"})", defaults},
      {R"({"channel": "nightly", "appearance": "Dark"})", defaults},
      {R"({"lockAfterMinutes": 100000})", with([](Settings& s) { s.lock_after_minutes = 100000; })},
      {R"({"lockAfterMinutes": 0, "installOnQuit": false})", with([](Settings& s) {
         s.lock_after_minutes = 0;
         s.install_on_quit = false;
       })},
      {R"({"zoom": 2})", with([](Settings& s) { s.zoom = 2.0; })},
      {R"({"later": {"nested": [1, null]}, "lock": true, "other": null})",
       with([](Settings& s) { s.lock = true; })},
      // Each of these makes the whole file read as the defaults.
      {R"({"zoom": null, "lock": true})", defaults},
      {R"({"lock": "yes"})", defaults},
      {R"({"lock": true, "lock": true})", defaults},
      {"\xEF\xBB\xBF{\"lock\": true}", defaults},
      {R"({"lock": true, "lockAfterMinutes": -1})", defaults},
      {R"({"lock": true, "lockAfterMinutes": 2.5})", defaults},
      {R"({"lock": true, "lockAfterMinutes": 15.0})", defaults},
      {R"({"lock": true, "lockAfterMinutes": 4294967296})", defaults},
      {R"({"lock": true, "channel": null})", defaults},
      {R"({"lock": true} x)", defaults},
      {"{\"zoom\": 1.3}\0\0"sv, defaults},
      {R"({"lock": true)", defaults},
      {R"([true, 15, "beta", true, 1.0, "dark"])", defaults},
      {"", defaults},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.text;
}

TEST(SettingsFile, MissingOrUnreadableFilesReadAsDefaults) {
  test::TempDir dir;
  // No path at all, as when there is no settings directory, is answered like a missing file.
  EXPECT_EQ(load_settings_from(std::nullopt), default_settings());
  EXPECT_EQ(load_settings_from(dir.path() / "settings.json"), default_settings());
  EXPECT_EQ(load_settings_from(dir.path()), default_settings());  // a folder
  // A FIFO in the file's place, with nobody writing to it, answers at once instead of holding the reader.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(load_settings_from(dir.path() / "fifo.json"), default_settings());
  // Far longer than any settings file: not read at all.
  ASSERT_TRUE(base::write_file_atomic(dir.path() / "huge.json", dir.path() / "t",
                                      R"({"zoom": 1.5,"x":")" + std::string(2 << 20, 'x') + "\"}"));
  // The text is valid JSON with a zoom of 1.5 and about two million bytes of padding, so getting
  // the defaults shows that the length decided.
  EXPECT_EQ(load_settings_from(dir.path() / "huge.json"), default_settings());
  // The same zoom in a short file is read, which rules out the value itself as the reason above.
  ASSERT_TRUE(base::write_file_atomic(dir.path() / "settings.json", dir.path() / "t", R"({"zoom": 1.5})"));
  EXPECT_EQ(load_settings_from(dir.path() / "settings.json").zoom, 1.5);
}

TEST(SettingsFile, IsWrittenPrettyInRecordOrderThroughItsTwin) {
  test::TempDir dir;
  fs::path path = dir.path() / "settings.json";
  // Positional initialisers, in the same order as the members of the expected text.
  Settings settings{true, 30, "beta", false, 1.15, "dark"};
  ASSERT_TRUE(save_settings_to(path, settings));
  EXPECT_EQ(*base::read_file(path),
            "{\n"
            "  \"lock\": true,\n"
            "  \"lockAfterMinutes\": 30,\n"
            "  \"channel\": \"beta\",\n"
            "  \"installOnQuit\": false,\n"
            "  \"zoom\": 1.15,\n"
            "  \"appearance\": \"dark\"\n"
            "}");
  // The twin takes the final name when the save succeeds, so its own name is gone.
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
  EXPECT_EQ(load_settings_from(path), settings);

  ASSERT_TRUE(save_settings_to(path, default_settings()));
  // A whole number keeps its ".0" in the file.
  EXPECT_NE(base::read_file(path)->find("\"zoom\": 1.0,\n"), std::string::npos);
  EXPECT_EQ(load_settings_from(path), default_settings());
}

// Reading back must give exactly the same double, hence the plain ==. The sum 0.1 + 0.2 is there
// because it needs 17 digits, 0.30000000000000004; the check after the loop shows that 1.3 does
// not get such a tail.
TEST(SettingsFile, ZoomIsTheShortestDecimalThatReadsBack) {
  for (double zoom : {0.85, 1.0, 1.15, 1.3, 1.75, 2.0, 0.1 + 0.2}) {
    std::string text = *settings_file_text(with([&](Settings& s) { s.zoom = zoom; }));
    EXPECT_EQ(parse_settings(text).zoom, zoom) << text;
  }
  EXPECT_NE(settings_file_text(with([](Settings& s) { s.zoom = 1.3; }))->find("\"zoom\": 1.3,"),
            std::string::npos);
  // A zoom that is not a number is written as null, which the reader then refuses as a whole.
  std::string text = *settings_file_text(with([](Settings& s) {
    s.zoom = std::numeric_limits<double>::quiet_NaN();
    s.lock = true;
  }));
  EXPECT_NE(text.find("\"zoom\": null,"), std::string::npos);
  EXPECT_EQ(parse_settings(text), default_settings());
}

TEST(SettingsFile, SaveReportsEachFailureWithItsText) {
  test::TempDir dir;
  EXPECT_EQ(save_settings_to(std::nullopt, default_settings()).error(), "no settings dir");
  // Saving does not create the missing parent folder.
  EXPECT_EQ(save_settings_to(dir.path() / "gone" / "settings.json", default_settings()).error(),
            "settings write failed");
  // A folder in the file's place cannot be replaced by a file, so the save fails at its last step.
  fs::create_directory(dir.path() / "settings.json");
  EXPECT_EQ(save_settings_to(dir.path() / "settings.json", default_settings()).error(),
            "settings write failed");
  // The byte 0xFF is not valid UTF-8 and cannot become JSON text. That fails before the disk is
  // touched, so no file appears.
  EXPECT_EQ(
      save_settings_to(dir.path() / "other.json", with([](Settings& s) { s.channel = "\xFF"; })).error(),
      "settings");
  EXPECT_FALSE(fs::exists(dir.path() / "other.json"));
}

// Saves from several threads of this process and from another process overlap while a reader reads all
// the time: every save succeeds, every read is one of the saved records, the save that ends last wins, and
// no twin is left behind.
TEST(SettingsFile, OverlappingSavesNeverTearTheFileAndTheLastOneWins) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  constexpr int kWriters = 3;
  constexpr int kSaves = 150;
  // Writer 2 at save 7 gives lock true, 2 * 1000 + 7 % 5 = 2002 minutes and "stable". The fields
  // depend on each other, so a mixture of two records matches none of them.
  auto record_of = [](int writer, int i) {
    return with([&](Settings& s) {
      s.lock = writer % 2 == 0;
      s.lock_after_minutes = static_cast<std::uint32_t>(writer * 1000 + i % 5);
      s.channel = writer % 2 ? "beta" : "stable";
    });
  };
  // Writers 0 to 3 with five records each make the 20 texts that a read may return.
  std::set<std::string> texts;
  for (int w = 0; w <= kWriters; ++w) {
    for (int i = 0; i < 5; ++i) texts.insert(*settings_file_text(record_of(w, i)));
  }
  // The file must exist before the reader starts, since a failed read counts as a bad one.
  ASSERT_TRUE(save_settings_to(path, record_of(0, 0)));

  auto outcome = test::write_concurrently(
      kWriters, kSaves,
      [&](int writer, int i) { return save_settings_to(path, record_of(writer, i)).has_value(); },
      [&]() -> std::optional<std::string> {
        // An empty result stands for a good read; otherwise the odd text or the read error is
        // handed back for the failure message.
        auto text = base::read_file(path);
        if (text && texts.contains(*text)) return std::nullopt;
        return text ? *text : text.error().message();
      });
  EXPECT_TRUE(outcome.other_process_ok) << "a save of the other process failed";
  EXPECT_EQ(outcome.failed_writes, 0);
  EXPECT_TRUE(outcome.bad_reads.empty())
      << outcome.bad_reads.size() << " bad reads, the first: " << outcome.bad_reads.front();
  // The lock file stays beside the settings; a twin left by any save would show up here.
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"settings.json", "settings.json.lock"}));
  const Settings last = record_of(1, 4);
  ASSERT_TRUE(save_settings_to(path, last));
  EXPECT_EQ(load_settings_from(path), last);
}

// The last extension is replaced, not added to, and a name without one gains ".json.tmp". Names
// that differ only in their extension, such as notes.txt and notes.json, therefore share one twin.
TEST(SettingsFile, TwinNameReplacesTheExtension) {
  EXPECT_EQ(json_tmp_path("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(json_tmp_path("/d/window.json"), fs::path("/d/window.json.tmp"));
  EXPECT_EQ(json_tmp_path("/d/state"), fs::path("/d/state.json.tmp"));
  EXPECT_EQ(json_tmp_path("/d/notes.txt"), fs::path("/d/notes.json.tmp"));
}

}  // namespace
}  // namespace state
