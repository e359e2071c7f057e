// The main window's place on the monitors and window.json, from which the next start restores it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace shell {

// Logical pixels: the outer top-left corner (frame included) and the inner size (without the frame).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle fitted to the monitors: its size, and its position, or none to centre the window.
struct FittedRect {
  double width = 0, height = 0;
  std::optional<host::Point> position;
};

// The monitors' whole areas in logical pixels, in the order the system enumerates them.
std::vector<Rect> monitor_bounds(const host::Window& window);

// Keeps a rectangle whose title strip is on a monitor and of which at least 120 pixels of width show
// there; shrinks it to that monitor (never below the window's minimum size) and then pulls it inside.
// A rectangle that no monitor takes keeps its size, fitted to the first monitor, and is centred.
FittedRect fit_rect_to_monitors(const Rect& rect, std::span<const Rect> monitors);

// Sets the inner size, then moves the window to the position or centres it.
void apply_window_rect(host::Window& window, const FittedRect& rect);

// The window's rectangle, whole logical pixels; none while minimised or full screen, or when the window
// cannot tell.
std::optional<Rect> window_logical_rect(const host::Window& window);

// The application data folder joined with "window.json"; none before set-up has fixed the folder.
std::optional<std::filesystem::path> window_state_path();

// window.json's reader: an object with the four numbers in any order (others skipped) or an array of the
// four in order; none unless all are finite and the width and height are above 0.
std::optional<Rect> parse_window_rect(std::string_view text);
// Compact JSON, x, y, width, height, each number with a digit after the point ("1180.0").
std::string window_rect_json(const Rect& rect);

// Applies the saved rectangle of window.json, fitted to the window's monitors; leaves the window as it
// is when there is none.
void restore_window_rect(host::Window& window);

// window.json together with the rectangle last written to it, so that an unchanged window is not
// written again. Any thread; the lock serialises the writers.
class WindowStateFile {
 public:
  // Writes the window's rectangle to `path` through its temporary twin unless it equals the last one
  // written. Failures are silent and leave the last rectangle as it was, so the next call tries again.
  void save(const host::Window& window, const std::optional<std::filesystem::path>& path);

 private:
  std::mutex mutex_;
  std::optional<Rect> last_saved_;
};

// Saves the window's rectangle to window.json (at close, at exit and by the background guard).
void save_window_state(const host::Window& window);

// Brings "main" back onto a monitor, restores it when minimised, shows it and gives it the focus.
void ensure_main_window_on_screen();

}  // namespace shell
