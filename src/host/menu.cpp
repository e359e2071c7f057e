/*
 * Supplies the fixed labels and keys of the standard menu items and builds the MenuItem values of
 * a menu model. Lookups and builders share no state: a standard item stores just its StandardItem,
 * and WebWindow::build_menu_item asks for label, accelerator and key handling when it makes the
 * widget. The returned views point at string literals, so they stay valid for the whole run.
 */
#include "host/menu.h"

namespace host {

std::string_view standard_label(StandardItem item) {
  switch (item) {
    case StandardItem::separator:
      return "";
    case StandardItem::about:
      return "About";
    case StandardItem::undo:
      return "Undo";
    case StandardItem::redo:
      return "Redo";
    case StandardItem::cut:
      return "Cu&t";
    case StandardItem::copy:
      return "&Copy";
    case StandardItem::paste:
      return "&Paste";
    case StandardItem::select_all:
      return "Select &All";
    case StandardItem::minimize:
      return "&Minimize";
    case StandardItem::maximize:
      return "Ma&ximize";
    case StandardItem::fullscreen:
      return "Toggle Full Screen";
    case StandardItem::hide:
      return "&Hide";
    case StandardItem::hide_others:
      return "Hide Others";
    case StandardItem::show_all:
      return "Show All";
    case StandardItem::close_window:
      return "Close";
    case StandardItem::quit:
      return "&Exit";
    case StandardItem::bring_all_to_front:
      return "Bring All to Front";
  }
  // Reached only by a value outside the enumerators, since the switch names each one; a new
  // enumerator without a case would get this blank label.
  return "";
}

std::string_view standard_accelerator(StandardItem item) {
  switch (item) {
    case StandardItem::undo:
      return "Ctrl+Z";
    case StandardItem::redo:
      return "Ctrl+Shift+Z";
    case StandardItem::cut:
      return "Ctrl+X";
    case StandardItem::copy:
      return "Ctrl+C";
    case StandardItem::paste:
      return "Ctrl+V";
    case StandardItem::select_all:
      return "Ctrl+A";
    case StandardItem::fullscreen:
      return "F11";
    case StandardItem::close_window:
      return "Ctrl+W";
    case StandardItem::quit:
      return "Ctrl+Q";
    default:
      return "";
  }
}

// These six are the items for which editing_command in menu_bar.cpp has an engine command. Keep
// the two lists in step, so that key and menu click do the same.
bool accelerator_left_to_page(StandardItem item) {
  switch (item) {
    case StandardItem::undo:
    case StandardItem::redo:
    case StandardItem::cut:
    case StandardItem::copy:
    case StandardItem::paste:
    case StandardItem::select_all:
      return true;
    default:
      return false;
  }
}

MenuItem own_item(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = MenuItem::Kind::own;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

// A caller's label changes the text alone: accelerator and action still follow `kind`, and `id`
// stays empty.
MenuItem standard_item(StandardItem kind, std::string label) {
  MenuItem item;
  item.kind = MenuItem::Kind::standard;
  item.standard = kind;
  item.label = std::move(label);
  return item;
}

MenuItem separator_item() {
  return standard_item(StandardItem::separator);
}

MenuItem submenu(std::string label, std::vector<MenuItem> items, SubmenuRole role) {
  MenuItem item;
  item.kind = MenuItem::Kind::submenu;
  item.label = std::move(label);
  item.role = role;
  item.items = std::move(items);
  return item;
}

}  // namespace host
