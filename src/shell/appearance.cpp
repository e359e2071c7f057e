/*
 * Holds one process-wide appearance preference in an atomic, reads preferences from text, and
 * paints a window's frame from one of two fixed colour sets. Storing a preference repaints
 * nothing: apply_frame_colors works from the preference and theme it is given, not from the stored
 * one.
 */
#include "shell/appearance.h"

#include <atomic>

namespace shell {
namespace {

// Zero is AppearancePreference::system, so that holds until a preference is set.
std::atomic<std::uint8_t> the_preference{0};

// Each cast keeps only the low byte of the shifted value: 0x12151F gives 0x12, 0x15 and 0x1F, with
// alpha 255.
constexpr host::Rgba rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}

constexpr FrameColours kDark{rgb(0x12151F), rgb(0x12151F), rgb(0xEEF1F7), rgb(0x07090F)};
constexpr FrameColours kLight{rgb(0xECEFF5), rgb(0xECEFF5), rgb(0x12141A), rgb(0xFFFFFF)};

}  // namespace

void set_appearance_preference(AppearancePreference preference) {
  the_preference.exchange(static_cast<std::uint8_t>(preference));
}

AppearancePreference appearance_preference() { return static_cast<AppearancePreference>(the_preference.load()); }

// The match is exact: "Dark" or an empty text gives system.
AppearancePreference parse_appearance(std::string_view text) {
  if (text == "dark") return AppearancePreference::dark;
  if (text == "light") return AppearancePreference::light;
  return AppearancePreference::system;
}

const FrameColours& frame_colours(bool dark) { return dark ? kDark : kLight; }

bool use_dark(AppearancePreference preference, host::Theme theme) {
  return preference == AppearancePreference::dark ||
         (preference == AppearancePreference::system && theme == host::Theme::dark);
}

void apply_frame_colors(host::Window& window, AppearancePreference preference, host::Theme theme) {
  const FrameColours& colours = frame_colours(use_dark(preference, theme));
  window.set_background(colours.window_background);
  window.set_title_bar_colours(colours.caption, colours.caption_text);
  window.set_webview_background(colours.webview_background);
}

}  // namespace shell
