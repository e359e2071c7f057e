// What the menu's items do, the page zoom behind the three zoom items, and finding items by id.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace shell {

inline constexpr std::array<double, 7> kZoomSteps{0.85, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};
inline constexpr double kMinZoom = 0.85;
inline constexpr double kMaxZoom = 2.0;

// The zoom clamped into the range of the steps.
double clamp_zoom(double zoom);

// The zoom that "zoom-in", "zoom-out" or "zoom-reset" moves the stored zoom to: clamped first, then
// the next step in that direction (a zoom between two steps moves to the neighbouring one), or 1.0.
double next_zoom(double stored, std::string_view item);

struct ZoomItemStates {
  bool zoom_in = false;
  bool zoom_out = false;
  bool zoom_reset = false;
  friend bool operator==(const ZoomItemStates&, const ZoomItemStates&) = default;
};
// Zoom in while below the largest step, out while above the smallest, reset while not at 1.0.
ZoomItemStates zoom_item_states(double zoom);

// The first plain item with that id among the direct items of each top-level submenu, in bar order.
// A match of another kind (a standard item, a submenu) sends the search on to the next submenu.
std::optional<host::MenuItemPosition> find_menu_item(const host::MenuModel& menu, std::string_view id);

// An item of the live menu.
struct MenuItemHandle {
  host::Window* window;
  host::MenuItemPosition at;
  void set_enabled(bool enabled) const { window->set_menu_item_enabled(at, enabled); }
  void set_label(std::string label) const { window->set_menu_item_label(at, std::move(label)); }
};
// The same in the application's menu (the main window's); none without a menu.
std::optional<MenuItemHandle> find_menu_item(host::App& app, std::string_view id);

// The zoom at start: the stored zoom, clamped, becomes the web view's unless it is 1.0, and the zoom
// items follow it.
void apply_saved_zoom(host::App& app, host::Window& main);

// Enables or disables the three zoom items for the zoom; items not found are skipped.
void update_zoom_menu_items(host::App& app, double zoom);

// The menu-event handler: runs the action of the item with that id. UI thread; never fails.
void on_menu_event(host::App& app, const host::MenuEvent& event);

}  // namespace shell
