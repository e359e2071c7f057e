// The window's appearance: the process-wide preference and the colours of each look.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/app.h"

namespace shell {

enum class AppearancePreference : std::uint8_t { system = 0, light = 1, dark = 2 };

void set_appearance_preference(AppearancePreference preference);
AppearancePreference appearance_preference();

AppearancePreference parse_appearance(std::string_view text);

struct FrameColours {
  host::Rgba window_background;
  host::Rgba caption;
  host::Rgba caption_text;
  host::Rgba webview_background;
};
const FrameColours& frame_colours(bool dark);

// Dark when the preference says dark, or says system and the theme is dark.
bool use_dark(AppearancePreference preference, host::Theme theme);

// Window background, then caption and caption text, then the web view's background.
void apply_frame_colors(host::Window& window, AppearancePreference preference, host::Theme theme);

}  // namespace shell
