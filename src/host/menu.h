// The menu bar as plain data: what the shell builds and the host turns into the window's menu. Kept free
// of GTK so the shell and its tests can read it without a display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Items whose label, accelerator and action the host's menu layer supplies.
enum class StandardItem {
  separator,
  about,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
  fullscreen,
  hide,
  hide_others,
  show_all,
  close_window,
  quit,
  bring_all_to_front,
};

// The menu layer's reserved roles of a submenu. This platform gives them no special place.
enum class SubmenuRole { none, window, help };

struct MenuItem {
  enum class Kind { own, standard, submenu };

  Kind kind = Kind::own;
  // Own items: delivered to the menu-event handler when chosen. Submenus may carry one too.
  std::string id;
  // Own items and submenus; a standard item with an empty label takes the menu layer's.
  std::string label;
  // Own items: "CmdOrCtrl+N" and the like; empty for none.
  std::string accelerator;
  StandardItem standard = StandardItem::separator;
  SubmenuRole role = SubmenuRole::none;
  bool enabled = true;
  std::vector<MenuItem> items;  // submenus only
};

// What the about box shows.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string comments;
};

struct MenuModel {
  std::vector<MenuItem> entries;  // the bar, left to right
  AboutInfo about;
};

// An item of a submenu of the bar: `item` within the top-level `entry`.
struct MenuItemPosition {
  std::size_t entry = 0;
  std::size_t item = 0;
  friend bool operator==(const MenuItemPosition&, const MenuItemPosition&) = default;
};

// The menu layer's own label of a standard item, "&" marking the mnemonic letter ("Cu&t").
std::string_view standard_label(StandardItem item);
// The menu layer's accelerator of a standard item, in the accelerator syntax; empty for none.
std::string_view standard_accelerator(StandardItem item);
// Whether the standard item's accelerator is only shown: the key itself is left to the focused page
// field, whose engine runs the same editing command and whose scripts still see the key.
bool accelerator_left_to_page(StandardItem item);

MenuItem own_item(std::string id, std::string label, std::string accelerator = {});
MenuItem standard_item(StandardItem item, std::string label = {});
MenuItem separator_item();
MenuItem submenu(std::string label, std::vector<MenuItem> items, SubmenuRole role = SubmenuRole::none);

}  // namespace host
