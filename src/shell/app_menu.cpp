/*
 * Builds the menu bar as plain data: app_menu fills a host::MenuModel with the about details and a
 * nested list of submenus, and returns it by value. Own items carry an identifier, a label and
 * sometimes a shortcut, while standard items name a StandardItem and mostly leave the label out.
 * No handler is attached here, so renaming an identifier also means changing whatever matches on
 * it.
 */
#include "shell/app_menu.h"

#include "deployment_settings.h"

namespace shell {

host::MenuModel app_menu() {
  using host::own_item;
  using host::separator_item;
  using host::standard_item;
  using host::StandardItem;
  using host::submenu;

  host::MenuModel menu;
  // Filled by position: name, version, then text, each copied from the deployment constants into
  // its own string.
  menu.about = {std::string(deployment::kProductName), std::string(deployment::kVersion),
                std::string(deployment::kAboutText)};
  // The labels spell the name out, so changing kProductName alters the about details but not
  // "About Brimla" or "Lock Brimla". The shortcuts all differ from one another; a new one must
  // stay distinct, or two items would claim the same keys. Window and Help pass a SubmenuRole, and
  // the other four take the default of submenu.
  menu.entries = {
      submenu(
          "Brimla",
          {standard_item(StandardItem::about, "About Brimla"), separator_item(),
           own_item("check-updates", "Check for Updates…"), separator_item(),
           own_item("settings", "Settings…", "CmdOrCtrl+,"), own_item("lock", "Lock Brimla", "CmdOrCtrl+L"),
           separator_item(), standard_item(StandardItem::hide), standard_item(StandardItem::hide_others),
           standard_item(StandardItem::show_all), separator_item(), standard_item(StandardItem::quit)}),
      submenu("File",
              {own_item("new-chat", "New Chat", "CmdOrCtrl+N"),
               own_item("search-chats", "Search Chats", "CmdOrCtrl+K"),
               own_item("attach", "Attach…", "CmdOrCtrl+O"), own_item("import-chats", "Import Chats…"),
               separator_item(), own_item("export-pdf", "Export Chat as PDF", "CmdOrCtrl+Shift+E"),
               separator_item(), standard_item(StandardItem::close_window)}),
      submenu("Edit", {standard_item(StandardItem::undo), standard_item(StandardItem::redo), separator_item(),
                       standard_item(StandardItem::cut), standard_item(StandardItem::copy),
                       standard_item(StandardItem::paste), standard_item(StandardItem::select_all),
                       separator_item(), own_item("delete-chats", "Delete Chat…"), separator_item(),
                       own_item("dictation", "Dictate on This Mac", "CmdOrCtrl+Shift+D")}),
      submenu("View",
              {own_item("toggle-sidebar", "Hide Sidebar", "CmdOrCtrl+Ctrl+S"), separator_item(),
               own_item("mode-direct", "Direct Chat", "CmdOrCtrl+1"),
               own_item("mode-kelda", "Kelda Chat", "CmdOrCtrl+2"), separator_item(),
               own_item("zoom-reset", "Actual Size", "CmdOrCtrl+0"),
               own_item("zoom-in", "Zoom In", "CmdOrCtrl+="), own_item("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
               separator_item(), standard_item(StandardItem::fullscreen)}),
      submenu("Window",
              {standard_item(StandardItem::minimize), standard_item(StandardItem::maximize), separator_item(),
               standard_item(StandardItem::bring_all_to_front)},
              host::SubmenuRole::window),
      submenu("Help", {own_item("support", "Brimla Support"), own_item("privacy", "Privacy Policy")},
              host::SubmenuRole::help),
  };
  return menu;
}

}  // namespace shell
