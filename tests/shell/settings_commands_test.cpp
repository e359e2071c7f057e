#include "shell/settings_commands.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/fatal.h"
#include "shell/app_menu.h"
#include "shell/appearance.h"
#include "state/settings.h"
#include "support/fake_host.h"
#include "support/files.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using state::default_settings;
using state::Settings;

Settings with(auto change) {
  Settings s = default_settings();
  change(s);
  return s;
}

TEST(AppInfo, RegionIsATwoLetterCodeOutsidePrivateUse) {
  struct Case {
    std::optional<std::string> geo;
    const char* region;
  };
  // Letters are accepted in either case and answered in upper case. The private-use codes AA, QM
  // to QZ, XA to XZ and ZZ give no region; QL lies just below that range and passes. The accented
  // letter is two bytes long but not two ASCII letters, so a check of the length alone would let
  // it through.
  const Case cases[] = {
      {"us", "US"}, {"AT", "AT"}, {"qa", "QA"},     {"QL", "QL"},       {"419", ""}, {"XK", ""},
      {"xa", ""},   {"AA", ""},   {"ZZ", ""},       {"QM", ""},         {"qz", ""},  {"USA", ""},
      {"u1", ""},   {"", ""},     {"\xC3\xA9", ""}, {std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(region_code(c.geo), c.region) << c.geo.value_or("(none)");
}

TEST(AppInfo, AnswersVersionChannelRegionAndModelInOrder) {
  auto dir = test::recorded_app_data_dir();
  state::Settings settings = state::default_settings();
  settings.channel = "beta";
  ASSERT_TRUE(state::save_settings(settings));
  const char* saved = std::getenv("LC_ALL");
  std::string before = saved != nullptr ? saved : "";
  ::setenv("LC_ALL", "de_AT.UTF-8", 1);
  auto answer = app_info();
  if (saved != nullptr) {
    ::setenv("LC_ALL", before.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  // The count belongs to the whole process: other tests in it may have raised it.
  EXPECT_EQ(*answer, fmt::format(R"({{"version":"1.1.2","channel":"beta","region":"AT","model":"Windows PC",)"
                                 R"("crashFilterReplaced":{}}})",
                                 platform::crash_filter_replaced()));
}

TEST(FrameAppearance, StoresTheNormalisedTextAndColoursTheCallingWindow) {
  auto dir = test::recorded_app_data_dir();
  test::FakeWindow window;
  window.theme = host::Theme::dark;

  ASSERT_EQ(*frame_appearance(&window, "light"), "null");
  EXPECT_EQ(state::load_settings().appearance, "light");
  EXPECT_EQ(appearance_preference(), AppearancePreference::light);
  ASSERT_EQ(window.webview_backgrounds.size(), 1u);
  EXPECT_EQ(window.webview_backgrounds.back().r, frame_colours(false).webview_background.r);

  // Anything but the exact words means "system", which follows the window's dark theme here.
  ASSERT_EQ(*frame_appearance(&window, "DARK"), "null");
  EXPECT_EQ(state::load_settings().appearance, "system");
  EXPECT_EQ(appearance_preference(), AppearancePreference::system);
  const FrameColours& dark = frame_colours(true);
  EXPECT_EQ(window.backgrounds.back().b, dark.window_background.b);
  EXPECT_EQ(window.title_bar_colours.back().second.r, dark.caption_text.r);
  EXPECT_EQ(window.webview_backgrounds.back().g, dark.webview_background.g);

  EXPECT_FALSE(frame_appearance(nullptr, "dark"));
  EXPECT_EQ(state::load_settings().appearance, "system");
}

TEST(MenuSidebar, LabelsTheSidebarItemAfterTheSidebarState) {
  test::FakeApp& app = test::recorded_fake_app();
  EXPECT_EQ(*menu_sidebar(true), "null");  // no window yet: nothing to label, no error

  test::FakeWindow main;
  ASSERT_TRUE(main.set_menu(app_menu()));
  app.windows.push_back(&main);
  // The flag says whether the sidebar is shown, and the label names the opposite action.
  ASSERT_EQ(*menu_sidebar(false), "null");
  EXPECT_EQ(main.menu_item("toggle-sidebar")->label, "Show Sidebar");
  ASSERT_EQ(*menu_sidebar(true), "null");
  EXPECT_EQ(main.menu_item("toggle-sidebar")->label, "Hide Sidebar");
  app.reset();
}

class SettingsCommands : public testing::Test {
 protected:
  fs::path dir_ = test::recorded_app_data_dir();
  fs::path file_ = dir_ / "settings.json";
};

TEST_F(SettingsCommands, AnswerTheDefaultsWithoutAFile) {
  EXPECT_EQ(
      *app_settings(),
      R"({"lock":false,"lockAfterMinutes":15,"channel":"stable","installOnQuit":true,"zoom":1.0,"appearance":"system"})");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsCommands, PatchChangesOnlyWhatItMayAndStoresTheResult) {
  struct Case {
    const char* patch;
    Settings expected;
  };
  const Case cases[] = {
      {R"({"lockAfterMinutes": 5000})", with([](Settings& s) { s.lock_after_minutes = 1440; })},
      {R"({"lockAfterMinutes": 1440, "installOnQuit": false})", with([](Settings& s) {
         s.lock_after_minutes = 1440;
         s.install_on_quit = false;
       })},
      {R"({"channel": "beta"})", with([](Settings& s) { s.channel = "beta"; })},
      {R"({"channel": "nightly"})", default_settings()},
      {R"({"lock": true, "zoom": 2.0, "appearance": "dark"})", default_settings()},
      {R"({"lockAfterMinutes": null, "channel": null, "installOnQuit": null})", default_settings()},
      {"{}", default_settings()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(state::save_settings_to(file_, default_settings()));
    auto answer = app_set_settings(*base::parse_json(c.patch));
    ASSERT_TRUE(answer) << c.patch << ": " << answer.error();
    EXPECT_EQ(*answer, state::settings_to_json(c.expected)) << c.patch;
    EXPECT_EQ(state::load_settings_from(file_), c.expected) << c.patch;
  }
}

TEST_F(SettingsCommands, BadPatchIsAnArgumentErrorAndChangesNothing) {
  struct Case {
    const char* patch;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"lockAfterMinutes": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"lockAfterMinutes": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"channel": "beta", "channel": "stable"})", "duplicate field `channel`"},
      {R"({"installOnQuit": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected struct SettingsPatch"},
  };
  for (const Case& c : cases) {
    auto answer = app_set_settings(*base::parse_json(c.patch));
    ASSERT_FALSE(answer) << c.patch;
    EXPECT_EQ(answer.error(),
              std::string("invalid args `patch` for command `app_set_settings`: ") + c.reason);
    EXPECT_FALSE(fs::exists(file_)) << c.patch;
  }
}

TEST_F(SettingsCommands, FailedSaveIsTheAnswerAndKeepsTheFile) {
  ASSERT_TRUE(state::save_settings_to(file_, default_settings()));
  std::string before = *base::read_file(file_);
  // The writers' lock cannot be taken: a folder stands in its place.
  fs::remove(dir_ / "settings.json.lock");
  fs::create_directory(dir_ / "settings.json.lock");
  auto answer = app_set_settings(*base::parse_json(R"({"channel": "beta"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "settings write failed");
  EXPECT_EQ(*base::read_file(file_), before);
}

}  // namespace
}  // namespace shell
