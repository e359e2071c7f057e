/*
 * Carries out menu choices by item id: the lock, zoom, site and update items act natively, the
 * page's own actions are forwarded to it as events, and an unknown id does nothing. The zoom lives
 * in the settings record, not in a variable here: a zoom item loads it, moves it a step, applies
 * it to the window and the three items, then saves it. Start-up uses the same clamp and item
 * update, so the items match the zoom from the beginning.
 */
#include "shell/menu.h"

#include <algorithm>

#include "shell/menu_targets.h"
#include "shell/window_state.h"
#include "state/settings.h"

namespace shell {
namespace {

// Moving from a stored zoom that already sits on a step must not land on that same step again.
constexpr double kStepNudge = 0.001;

// The items whose action the page carries out.
constexpr std::array<std::string_view, 11> kPageActions{
    "attach",      "settings",     "new-chat",     "dictation",    "export-pdf",    "mode-kelda",
    "mode-direct", "search-chats", "delete-chats", "import-chats", "toggle-sidebar"};

bool is_zoom_item(std::string_view id) {
  return id == "zoom-in" || id == "zoom-out" || id == "zoom-reset";
}

// Moves the page zoom one step from the stored zoom, and stores the new one.
void change_zoom(host::App& app, std::string_view id) {
  state::Settings settings = state::load_settings();
  double target = next_zoom(settings.zoom, id);
  if (host::Window* main = app.find_window("main")) main->set_zoom(target);
  update_zoom_menu_items(app, target);
  // The new zoom has already been applied by now, so a failed save is ignored and only costs the
  // setting its update.
  settings.zoom = target;
  (void)state::save_settings(settings);
}

}  // namespace

double clamp_zoom(double zoom) {
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double next_zoom(double stored, std::string_view item) {
  // With 1.2 stored, which is no step, zoom-in gives 1.3 and zoom-out 1.15. With 1.15 stored,
  // zoom-in compares against 1.151 and also gives 1.3.
  double zoom = clamp_zoom(stored);
  if (item == "zoom-in") {
    for (double step : kZoomSteps) {
      if (step > zoom + kStepNudge) return step;
    }
    return kMaxZoom;
  }
  if (item == "zoom-out") {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
      if (*it < zoom - kStepNudge) return *it;
    }
    return kMinZoom;
  }
  // Any other id ends up here too, so on_menu_event filters with is_zoom_item first.
  return 1.0;
}

ZoomItemStates zoom_item_states(double zoom) {
  return {zoom<kMaxZoom, zoom> kMinZoom, zoom != 1.0};
}

std::optional<host::MenuItemPosition> find_menu_item(const host::MenuModel& menu, std::string_view id) {
  for (std::size_t entry = 0; entry < menu.entries.size(); ++entry) {
    const host::MenuItem& top = menu.entries[entry];
    if (top.kind != host::MenuItem::Kind::submenu) continue;
    auto match = std::ranges::find_if(top.items, [&](const host::MenuItem& item) { return item.id == id; });
    // The search stops at the first equal id, and end() must be ruled out before the kind is read.
    if (match != top.items.end() && match->kind == host::MenuItem::Kind::own) {
      return host::MenuItemPosition{entry, static_cast<std::size_t>(match - top.items.begin())};
    }
  }
  return std::nullopt;
}

std::optional<MenuItemHandle> find_menu_item(host::App& app, std::string_view id) {
  host::Window* main = app.find_window("main");
  if (main == nullptr || main->menu() == nullptr) return std::nullopt;
  auto at = find_menu_item(*main->menu(), id);
  if (!at) return std::nullopt;
  // Holds a raw window pointer and a pair of indexes, so look it up for each use, as
  // update_zoom_menu_items does, instead of keeping it.
  return MenuItemHandle{main, *at};
}

void update_zoom_menu_items(host::App& app, double zoom) {
  ZoomItemStates states = zoom_item_states(zoom);
  for (auto [id, enabled] : {std::pair<std::string_view, bool>{"zoom-in", states.zoom_in},
                             {"zoom-out", states.zoom_out},
                             {"zoom-reset", states.zoom_reset}}) {
    if (auto item = find_menu_item(app, id)) item->set_enabled(enabled);
  }
}

void apply_saved_zoom(host::App& app, host::Window& main) {
  double zoom = clamp_zoom(state::load_settings().zoom);
  if (zoom != 1.0) main.set_zoom(zoom);
  update_zoom_menu_items(app, zoom);
}

void on_menu_event(host::App& app, const host::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "lock") {
    lock_vault();
  } else if (is_zoom_item(id)) {
    ensure_main_window_on_screen();
    change_zoom(app, id);
  } else if (id == "support") {
    open_site_page("/support");
  } else if (id == "privacy") {
    open_site_page("/privacy");
  } else if (id == "check-updates") {
    ensure_main_window_on_screen();
    start_menu_update_check();
  } else if (std::ranges::find(kPageActions, id) != kPageActions.end()) {
    ensure_main_window_on_screen();
    send_menu_page_event(id);
  }
}

}  // namespace shell
