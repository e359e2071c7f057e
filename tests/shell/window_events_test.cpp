#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/appearance.h"
#include "shell/setup.h"
#include "support/fake_host.h"

namespace shell {
namespace {

std::string hex(host::Rgba c) {
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
}

std::string caption_pair(const FrameColours& colours) {
  return hex(colours.caption) + "/" + hex(colours.caption_text);
}

struct Appearance {
  AppearancePreference preference;
  host::Theme theme;  // the new system theme, or the window's own for a focus change
  bool dark;          // the look the frame takes
};

constexpr Appearance kAppearances[] = {
    {AppearancePreference::system, host::Theme::dark, true},
    {AppearancePreference::system, host::Theme::light, false},
    {AppearancePreference::light, host::Theme::dark, false},
    {AppearancePreference::light, host::Theme::light, false},
    {AppearancePreference::dark, host::Theme::light, true},
    {AppearancePreference::dark, host::Theme::dark, true},
};

class WindowEvents : public testing::Test {
 protected:
  ~WindowEvents() override { set_appearance_preference(AppearancePreference::system); }
};

// A change of the system theme colours the window's background and title bar; the web view keeps its own.
TEST_F(WindowEvents, ThemeChangeRecoloursBackgroundAndTitleBar) {
  for (const auto& c : kAppearances) {
    SCOPED_TRACE(
        fmt::format("preference {} theme {}", static_cast<int>(c.preference), static_cast<int>(c.theme)));
    test::FakeWindow window;
    window.theme =
        c.theme == host::Theme::dark ? host::Theme::light : host::Theme::dark;  // not what is asked
    set_appearance_preference(c.preference);
    host::WindowEvent event{.kind = host::WindowEvent::Kind::theme_changed, .theme = c.theme};
    on_window_event(window, event);
    ASSERT_EQ(window.backgrounds.size(), 1u);
    EXPECT_EQ(hex(window.backgrounds[0]), c.dark ? "#12151FFF" : "#ECEFF5FF");
    ASSERT_EQ(window.title_bar_colours.size(), 1u);
    EXPECT_EQ(hex(window.title_bar_colours[0].first) + "/" + hex(window.title_bar_colours[0].second),
              caption_pair(frame_colours(c.dark)));
    EXPECT_TRUE(window.webview_backgrounds.empty());
    EXPECT_FALSE(event.prevent_default);
  }
}

// Gaining or losing the focus colours the title bar after the window's current theme, nothing else.
TEST_F(WindowEvents, FocusChangeRecoloursTheTitleBarAfterTheCurrentTheme) {
  for (const auto& c : kAppearances) {
    for (bool focused : {true, false}) {
      SCOPED_TRACE(fmt::format("preference {} theme {} focused {}", static_cast<int>(c.preference),
                               static_cast<int>(c.theme), focused));
      test::FakeWindow window;
      window.theme = c.theme;
      set_appearance_preference(c.preference);
      host::WindowEvent event{.kind = host::WindowEvent::Kind::focus_changed, .focused = focused};
      on_window_event(window, event);
      ASSERT_EQ(window.title_bar_colours.size(), 1u);
      EXPECT_EQ(hex(window.title_bar_colours[0].first) + "/" + hex(window.title_bar_colours[0].second),
                caption_pair(frame_colours(c.dark)));
      EXPECT_TRUE(window.backgrounds.empty());
      EXPECT_TRUE(window.webview_backgrounds.empty());
      EXPECT_TRUE(window.calls.empty());
    }
  }
}

}  // namespace
}  // namespace shell
