/*
 * Saves the main window's rectangle as JSON and puts it back at the next start, refitted to the
 * monitors then present. Restoring runs from the file's text through parse_window_rect and
 * fit_rect_to_monitors to apply_window_rect; saving runs from window_logical_rect through
 * window_rect_json to a locked write. Positions and sizes are physical values divided by a scale,
 * so a window can be compared with the monitors' areas. Bringing a running window back on screen
 * uses the same fitting without the file. Until the application data folder is recorded, there is
 * no path, and both saving and restoring do nothing.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/file.h"
#include "base/file_lock.h"
#include "base/json.h"
#include "shell/setup.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The order must match Rect's members, because parse_window_rect fills an array by this index and
// builds the Rect from it by position.
constexpr std::array<std::string_view, 4> kRectFields{"x", "y", "width", "height"};
// A window must show this much of its width on a monitor, and its top strip this much of its height.
constexpr double kMinVisibleWidth = 120;
constexpr double kTitleStrip = 20;
// window.json is one short line; anything past this is not one.
constexpr std::size_t kMaxWindowFileBytes = 64 * 1024;

// A gap between the two areas gives a negative overlap, which fails the test. The whole strip must
// lie on the monitor: with the monitor's top at 0, a window at y = -5 shows 15 of the 20 pixels
// and is refused.
bool on_monitor(const Rect& r, const Rect& m) {
  double overlap = std::min(r.x + r.width, m.x + m.width) - std::max(r.x, m.x);
  double strip = std::min(r.y + kTitleStrip, m.y + m.height) - std::max(r.y, m.y);
  return overlap >= kMinVisibleWidth && strip >= kTitleStrip;
}

// The minimum is applied last, so it wins over a monitor narrower than it, and the result can then
// be wider than the monitor.
double fit_width(double width, const Rect& monitor) {
  return std::max(std::min(width, monitor.width), double{kMainMinWidth});
}
double fit_height(double height, const Rect& monitor) {
  return std::max(std::min(height, monitor.height), double{kMainMinHeight});
}

}  // namespace

std::vector<Rect> monitor_bounds(const host::Window& window) {
  std::vector<Rect> bounds;
  for (const host::Monitor& m : window.monitors()) {
    // A scale of zero or less counts as 1, so the divisions below never divide by zero. At scale
    // 1.5, a width of 3840 becomes 2560.
    double scale = m.scale > 0 ? m.scale : 1;
    bounds.push_back({m.x / scale, m.y / scale, m.width / scale, m.height / scale});
  }
  return bounds;
}

FittedRect fit_rect_to_monitors(const Rect& rect, std::span<const Rect> monitors) {
  // The first monitor that accepts the rectangle decides, so the order matters for a window that
  // spans two.
  for (const Rect& m : monitors) {
    if (!on_monitor(rect, m)) continue;
    FittedRect fitted{fit_width(rect.width, m), fit_height(rect.height, m), host::Point{rect.x, rect.y}};
    // Only a changed size pulls the window inside; otherwise it may still hang over an edge. If x
    // = 100 and a width of 2000 is cut to 1920 on a monitor of that width starting at 0, x becomes
    // 0. The outer max keeps the top-left corner on the monitor when the minimum size exceeds it.
    if (fitted.width != rect.width || fitted.height != rect.height) {
      fitted.position = host::Point{std::max(std::min(rect.x, m.x + m.width - fitted.width), m.x),
                                    std::max(std::min(rect.y, m.y + m.height - fitted.height), m.y)};
    }
    return fitted;
  }
  // This must come before the last return, since front() on an empty span is undefined.
  if (monitors.empty()) return {rect.width, rect.height, std::nullopt};
  return {fit_width(rect.width, monitors.front()), fit_height(rect.height, monitors.front()), std::nullopt};
}

void apply_window_rect(host::Window& window, const FittedRect& rect) {
  window.set_inner_size(rect.width, rect.height);
  if (rect.position) {
    window.move_to(rect.position->x, rect.position->y);
  } else {
    window.centre();
  }
}

std::optional<Rect> window_logical_rect(const host::Window& window) {
  if (window.is_fullscreen() || window.is_minimized()) return std::nullopt;
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  auto size = window.inner_size();
  // Written as a negation so that a NaN scale is refused too.
  if (!scale || !position || !size || !(*scale > 0)) return std::nullopt;
  return Rect{std::round(position->x / *scale), std::round(position->y / *scale),
              std::round(size->width / *scale), std::round(size->height / *scale)};
}

std::optional<fs::path> window_state_path() {
  auto dir = state::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "window.json";
}

std::optional<Rect> parse_window_rect(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return std::nullopt;
  auto record = base::Record::read(*value, kRectFields, "struct Rect");
  if (!record) return std::nullopt;
  std::array<double, 4> numbers{};
  for (std::size_t i = 0; i < kRectFields.size(); ++i) {
    auto field = record->require(kRectFields[i]);
    if (!field) return std::nullopt;
    auto number = base::json_number(**field);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    numbers[i] = *number;
  }
  Rect rect{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
  return rect;
}

std::string window_rect_json(const Rect& rect) {
  base::Json out = base::Json::object();
  out["x"] = rect.x;
  out["y"] = rect.y;
  out["width"] = rect.width;
  out["height"] = rect.height;
  return base::to_json_text(out);
}

void restore_window_rect(host::Window& window) {
  auto path = window_state_path();
  if (!path) return;
  auto text = base::read_file(*path, kMaxWindowFileBytes);
  if (!text) return;
  auto rect = parse_window_rect(*text);
  if (!rect) return;
  std::vector<Rect> monitors = monitor_bounds(window);
  apply_window_rect(window, fit_rect_to_monitors(*rect, monitors));
}

void WindowStateFile::save(const host::Window& window, const std::optional<fs::path>& path) {
  auto rect = window_logical_rect(window);
  if (!rect || !path) return;
  std::lock_guard lock(mutex_);
  // last_saved_ starts empty, so the first save of an object always writes. The lock spans both
  // the comparison and the write, which keeps last_saved_ in step with the file.
  if (last_saved_ == rect) return;
  if (base::write_file_locked(*path, state::json_tmp_path(*path), base::lock_file_of(*path),
                              window_rect_json(*rect)))
    last_saved_ = rect;
}

void save_window_state(const host::Window& window) {
  // One instance serves every call, so the last written rectangle is remembered for the life of
  // the process.
  static WindowStateFile file;
  file.save(window, window_state_path());
}

void ensure_main_window_on_screen() {
  host::Window* window = state::main_window();
  if (window == nullptr) return;
  // A minimised or full-screen window has no rectangle here, so it skips the fitting and goes
  // straight to the steps below.
  if (auto rect = window_logical_rect(*window)) {
    std::vector<Rect> monitors = monitor_bounds(*window);
    if (!monitors.empty()) {
      FittedRect fitted = fit_rect_to_monitors(*rect, monitors);
      // A missing position means centring, which counts as a move. A rectangle that already fits
      // is not applied again.
      bool moved = !fitted.position || fitted.position->x != rect->x || fitted.position->y != rect->y;
      if (moved || fitted.width != rect->width || fitted.height != rect->height)
        apply_window_rect(*window, fitted);
    }
  }
  if (window->is_minimized()) window->restore();
  window->show();
  window->focus();
}

}  // namespace shell
