// The window's place and size. GDK reports and takes logical ("application") pixels; the interface
// answers physical ones, the logical values times the scale factor.
//
// The outer position is GTK's window position with north-west gravity. Our title bar is drawn by GTK,
// so it is part of the window, and GTK leaves out the invisible resize margin it draws around its own
// decorations: the corner is that of the visible frame, and a move puts that corner where asked. With
// no window manager (as under Xvfb) GTK places the window itself; with one, GTK asks for the place
// with the same gravity, which the manager honours unless its own policy says otherwise.
#include <cmath>

#include "host/gtk_host.h"

namespace host {
namespace {

int whole(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

Size WebWindow::chrome() const {
  // GTK's window size is the area below the title bar: the menu bar and the web view.
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
  if (gtk_widget_get_mapped(GTK_WIDGET(window_)) && gtk_widget_get_mapped(GTK_WIDGET(view_))) {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return {static_cast<double>(width - view.width), static_cast<double>(height - view.height)};
  }
  int bar = 0;
  if (menu_bar_ != nullptr && gtk_widget_get_visible(menu_bar_)) {
    gtk_widget_get_preferred_height(menu_bar_, nullptr, &bar);
  }
  return {0, static_cast<double>(bar)};
}

std::optional<double> WebWindow::scale_factor() const {
  if (!alive_->load()) return std::nullopt;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (scale < 1) return std::nullopt;
  return static_cast<double>(scale);
}

std::optional<Point> WebWindow::outer_position() const {
  if (!alive_->load() || !gtk_widget_get_realized(GTK_WIDGET(window_))) return std::nullopt;
  auto scale = scale_factor();
  if (!scale) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return Point{x * *scale, y * *scale};
}

std::optional<Size> WebWindow::inner_size() const {
  if (!alive_->load() || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return std::nullopt;
  auto scale = scale_factor();
  if (!scale) return std::nullopt;
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
  return Size{view.width * *scale, view.height * *scale};
}

std::vector<Monitor> WebWindow::monitors() const {
  std::vector<Monitor> all;
  if (!alive_->load()) return all;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return all;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    all.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale});
  }
  return all;
}

void WebWindow::set_inner_size(double width, double height) {
  if (!alive_->load()) return;
  Size extra = chrome();
  gtk_window_resize(window_, std::max(1, whole(width + extra.width)),
                    std::max(1, whole(height + extra.height)));
}

void WebWindow::move_to(double x, double y) {
  if (!alive_->load()) return;
  // An explicit place overrides a centring asked for earlier.
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_move(window_, whole(x), whole(y));
}

void WebWindow::centre() {
  if (!alive_->load()) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // Not on screen yet: GTK centres it when it is first shown.
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (monitor == nullptr) return;
  GdkRectangle area{}, frame{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_window_get_frame_extents(surface, &frame);
  // GTK's position lies inside the frame extents by the resize margin; centre the extents.
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_move(window_, area.x + (area.width - frame.width) / 2 + (x - frame.x),
                  area.y + (area.height - frame.height) / 2 + (y - frame.y));
}

bool WebWindow::is_minimized() const {
  if (!alive_->load()) return false;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool WebWindow::is_maximized() const {
  return alive_->load() && gtk_window_is_maximized(window_);
}

bool WebWindow::is_fullscreen() const {
  if (!alive_->load()) return false;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void WebWindow::restore() {
  if (alive_->load()) gtk_window_deiconify(window_);
}

void WebWindow::focus() {
  if (!alive_->load()) return;
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::optional<bool> WebWindow::has_focus() const {
  if (!alive_->load()) return std::nullopt;
  // Active: the toplevel that receives the keyboard's input, as the window manager (or, without one,
  // the X server's input focus) decided.
  return gtk_window_is_active(window_) != FALSE;
}

}  // namespace host
