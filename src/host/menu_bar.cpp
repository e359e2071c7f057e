// The window's menu bar: a GtkMenuBar above the web view, built from the shell's menu model, with the
// accelerators in the window's accelerator group.
#include <algorithm>
#include <string>

#include "host/accelerator.h"
#include "host/gtk_host.h"

namespace host {
namespace {

// The menu model marks the mnemonic letter with "&"; GTK marks it with "_".
std::string gtk_mnemonic(std::string_view label) {
  // "Cu&t" becomes "Cu_t" and "A&&B" becomes "A&B". A literal underscore is doubled, "a_b" to
  // "a__b", or GTK would take it for a mnemonic mark.
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

struct GtkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// Turns accelerator text into GDK's key and modifier mask. Text that does not parse, an unknown
// key name and a combination GTK refuses all give nullopt; build_menu_item then makes the item
// without a key.
std::optional<GtkAccelerator> gtk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return std::nullopt;
  // A single character goes through its Unicode value; longer keys, such as function keys, are
  // looked up by GDK name, which yields GDK_KEY_VoidSymbol for an unknown one.
  guint key = parsed->key.size() == 1 ? gdk_unicode_to_keyval(static_cast<guint32>(parsed->key[0]))
                                      : gdk_keyval_from_name(parsed->key.c_str());
  if (key == 0 || key == GDK_KEY_VoidSymbol) return std::nullopt;
  unsigned mods = 0;
  if (parsed->control) mods |= GDK_CONTROL_MASK;
  if (parsed->shift) mods |= GDK_SHIFT_MASK;
  if (parsed->alt) mods |= GDK_MOD1_MASK;
  if (parsed->super) mods |= GDK_SUPER_MASK;
  auto modifiers = static_cast<GdkModifierType>(mods);
  if (!gtk_accelerator_valid(key, modifiers)) return std::nullopt;
  return GtkAccelerator{key, modifiers};
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  // The action is copied: the handler may replace the menu, which frees the bound action.
  auto action = *static_cast<const WebWindow::MenuAction*>(data);
  // Only own and standard items get here: build_menu_item returns before connecting this handler
  // for submenus and separators.
  if (action.kind == MenuItem::Kind::own) {
    action.window->app().menu_event(action.id);
  } else {
    action.window->run_standard_item(action.standard);
  }
}

// A null answer tells run_standard_item that the item acts on the window or the application, not
// on the page's text.
const char* editing_command(StandardItem item) {
  switch (item) {
    case StandardItem::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

}  // namespace

// Makes the widget for one model item and, for a submenu, recursively for its children.
// `accel_group_` must already exist, so set_menu creates it first. The caller puts the returned
// widget into a container, which then owns it.
GtkWidget* WebWindow::build_menu_item(const MenuItem& item) {
  if (item.kind == MenuItem::Kind::standard && item.standard == StandardItem::separator) {
    return gtk_separator_menu_item_new();
  }
  if (item.kind == MenuItem::Kind::submenu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel_group_.get());
    for (const MenuItem& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), menu);
    gtk_widget_set_sensitive(entry, item.enabled);
    return entry;
  }

  GtkWidget* widget = nullptr;
  std::string_view accelerator;
  bool shown_only = false;
  if (item.kind == MenuItem::Kind::own) {
    widget = gtk_menu_item_new_with_label(item.label.c_str());
    accelerator = item.accelerator;
  } else {
    // Only the menu layer's own label carries a mnemonic mark to translate. A label from the model
    // is shown literally, so "&" and "_" in it stay visible.
    std::string label = item.label.empty() ? gtk_mnemonic(standard_label(item.standard)) : item.label;
    widget = item.label.empty() ? gtk_menu_item_new_with_mnemonic(label.c_str())
                                : gtk_menu_item_new_with_label(label.c_str());
    accelerator = standard_accelerator(item.standard);
    shown_only = accelerator_left_to_page(item.standard);
  }
  if (auto accel = gtk_accelerator(accelerator)) {
    if (shown_only) {
      // Bound keys reach GTK before the web view; editing keys must stay with the focused page field.
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
          label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
        // Draws the key beside the label without binding it in the accelerator group.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel->key, accel->modifiers);
      }
    } else {
      gtk_widget_add_accelerator(widget, "activate", accel_group_.get(), accel->key, accel->modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
  }
  // Other applications' windows are not ours to hide on this platform.
  bool enabled =
      item.enabled && !(item.kind == MenuItem::Kind::standard && item.standard == StandardItem::hide_others);
  gtk_widget_set_sensitive(widget, enabled);
  // The signal keeps a raw pointer to the action, so each one has its own heap allocation: its
  // address stays the same when the vector grows.
  auto& action = menu_actions_.emplace_back(
      std::make_unique<MenuAction>(MenuAction{this, item.kind, item.id, item.standard}));
  g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), action.get());
  return widget;
}

// Undoes set_menu, including the height it added: a 625 pixel window with a 25 pixel bar goes back
// to 600. Without a bar it does nothing, so set_menu can call it unconditionally.
void WebWindow::remove_menu() {
  if (menu_bar_ == nullptr) return;
  int height = 0;
  // Measured before the bar is destroyed, as the height is needed for the resize at the end.
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &height);
  // The widgets go before `menu_actions_` is cleared, because their signal handlers point into
  // those actions.
  gtk_widget_destroy(menu_bar_);
  menu_bar_ = nullptr;
  gtk_window_remove_accel_group(window_, accel_group_.get());
  accel_group_.reset();
  menu_model_.reset();
  menu_widgets_.clear();
  menu_actions_.clear();
  int width = 0, window_height = 0;
  gtk_window_get_size(window_, &width, &window_height);
  // GTK accepts only positive sizes, hence the floor of 1.
  gtk_window_resize(window_, width, std::max(1, window_height - height));
}

// Replaces the whole menu; earlier widgets, actions and accelerators are dropped first. `model`
// must not be the object that menu() returns, since remove_menu resets it before the new bar is
// built.
std::expected<void, std::string> WebWindow::set_menu(const MenuModel& model) {
  if (!alive_->load()) return std::unexpected(std::string("window closed"));
  remove_menu();
  accel_group_.reset(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, accel_group_.get());
  GtkWidget* bar = gtk_menu_bar_new();
  menu_widgets_.resize(model.entries.size());
  for (std::size_t i = 0; i < model.entries.size(); ++i) {
    GtkWidget* entry = build_menu_item(model.entries[i]);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), entry);
    if (GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry)); menu != nullptr) {
      // GTK lists the children in the order they were appended, separators included, so
      // [entry][item] here matches the same position in the model. The list itself is ours to
      // free, the widgets are not.
      GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* it = children; it != nullptr; it = it->next)
        menu_widgets_[i].push_back(GTK_WIDGET(it->data));
      g_list_free(children);
    }
  }
  gtk_box_pack_start(GTK_BOX(layout_), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  menu_bar_ = bar;
  // The window keeps its own copy, which the set_menu_item_ methods update along with the widgets.
  menu_model_ = model;
  // The bar takes its height from the window, not from the web view, whose size is the window's inner size.
  int height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &height);
  int width = 0, window_height = 0;
  gtk_window_get_size(window_, &width, &window_height);
  gtk_window_resize(window_, width, window_height + height);
  return {};
}

namespace {

// The model's item at `at`, when it is one of a submenu's own items.
MenuItem* own_item_at(std::optional<MenuModel>& model, MenuItemPosition at) {
  // Both indexes are checked here against the model. The callers then index `menu_widgets_`
  // unchecked, relying on set_menu having filled it with the same shape.
  if (!model || at.entry >= model->entries.size()) return nullptr;
  auto& items = model->entries[at.entry].items;
  if (at.item >= items.size() || items[at.item].kind != MenuItem::Kind::own) return nullptr;
  return &items[at.item];
}

}  // namespace

bool WebWindow::set_menu_item_enabled(MenuItemPosition at, bool enabled) {
  MenuItem* item = own_item_at(menu_model_, at);
  // The widget pointers are of use only while the window lives, so `alive_` is tested before they
  // are touched.
  if (item == nullptr || !alive_->load()) return false;
  gtk_widget_set_sensitive(menu_widgets_[at.entry][at.item], enabled);
  item->enabled = enabled;
  return true;
}

bool WebWindow::set_menu_item_label(MenuItemPosition at, std::string label) {
  MenuItem* item = own_item_at(menu_model_, at);
  if (item == nullptr || !alive_->load()) return false;
  // Replaces the text only; the accelerator and the bound action stay as built. The text is
  // literal, as for a newly built own item.
  gtk_menu_item_set_label(GTK_MENU_ITEM(menu_widgets_[at.entry][at.item]), label.c_str());
  item->label = std::move(label);
  return true;
}

void WebWindow::run_standard_item(StandardItem item) {
  if (!alive_->load()) return;
  if (const char* command = editing_command(item)) {
    // The engine applies it to the page's focused field or selection.
    webkit_web_view_execute_editing_command(view_, command);
    return;
  }
  switch (item) {
    case StandardItem::about: {
      // The conditional yields a temporary, a copy or an empty AboutInfo, and the const reference
      // keeps it alive to the end of this case.
      const AboutInfo& about = menu_model_ ? menu_model_->about : AboutInfo{};
      std::string title = "About " + about.name;
      gtk_show_about_dialog(window_, "program-name", about.name.c_str(), "version", about.version.c_str(),
                            "comments", about.comments.c_str(), "title", title.c_str(), nullptr);
      break;
    }
    // A hidden window has no way back on this platform (no dock or tray entry): hiding minimises.
    case StandardItem::hide:
    case StandardItem::minimize:
      gtk_window_iconify(window_);
      break;
    case StandardItem::maximize:
      // Maximize and full screen are toggles: choosing the item again restores the window.
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      break;
    case StandardItem::fullscreen:
      if (is_fullscreen()) {
        gtk_window_unfullscreen(window_);
      } else {
        gtk_window_fullscreen(window_);
      }
      break;
    case StandardItem::show_all:
    case StandardItem::bring_all_to_front:
      // The application's own windows, brought back and raised.
      for (WebWindow* window : app_.windows()) {
        // Each window has its own flag, so this window being alive says nothing about the others.
        // Presenting also brings back a window that "hide" minimised.
        if (window->alive_->load()) gtk_window_present(window->window_);
      }
      break;
    // Both close the same way the title bar's close button does, through the close handler.
    case StandardItem::close_window:
      gtk_window_close(window_);
      break;
    case StandardItem::quit:
      for (WebWindow* window : app_.windows()) {
        // windows() returns its list by value, so the loop does not walk the application's own
        // container while windows are being closed.
        if (window->alive_->load()) gtk_window_close(window->window_);
      }
      break;
    // Left for separators, which have no handler, and hide_others, which is built insensitive.
    default:
      break;
  }
}

}  // namespace host
