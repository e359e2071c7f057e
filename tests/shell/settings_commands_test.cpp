/*
 * Runs the commands behind application info, window appearance and the sidebar menu item directly
 * and compares their JSON answers. The appearance command has three effects that must agree: the
 * stored setting, the preference kept in memory and the colours of the calling window. Tests that
 * save settings ask for a recorded data folder first, since the settings are stored there.
 */
#include "shell/settings_commands.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/fatal.h"
#include "shell/app_menu.h"
#include "shell/appearance.h"
#include "shell/settings.h"
#include "support/fake_host.h"

namespace shell {
namespace {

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
  Settings settings = default_settings();
  settings.channel = "beta";
  ASSERT_TRUE(save_settings(settings));
  // The text is copied because the setenv below may invalidate the pointer; afterwards the pointer
  // only tells whether the variable was set at all.
  const char* saved = std::getenv("LC_ALL");
  std::string before = saved != nullptr ? saved : "";
  ::setenv("LC_ALL", "de_AT.UTF-8", 1);
  // The region comes from the locale's territory, so de_AT gives AT. The environment is put back
  // before anything is checked, so later tests do not inherit it.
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
  EXPECT_EQ(load_settings().appearance, "light");
  EXPECT_EQ(appearance_preference(), AppearancePreference::light);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_EQ(window.webview_backgrounds.size(), 1u);
  EXPECT_EQ(window.webview_backgrounds.back().r, frame_colours(false).webview_background.r);

  // Anything but the exact words means "system", which follows the window's dark theme here.
  ASSERT_EQ(*frame_appearance(&window, "DARK"), "null");
  EXPECT_EQ(load_settings().appearance, "system");
  EXPECT_EQ(appearance_preference(), AppearancePreference::system);
  const FrameColours& dark = frame_colours(true);
  EXPECT_EQ(window.backgrounds.back().b, dark.window_background.b);
  EXPECT_EQ(window.title_bar_colours.back().second.r, dark.caption_text.r);
  EXPECT_EQ(window.webview_backgrounds.back().g, dark.webview_background.g);

  // Without a calling window the command fails, and "dark" is not stored either: the setting
  // remains what the previous call left.
  EXPECT_FALSE(frame_appearance(nullptr, "dark"));
  EXPECT_EQ(load_settings().appearance, "system");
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

}  // namespace
}  // namespace shell
