#include "platform/instance_window.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "platform/linux/proc_link.h"

namespace platform {
namespace {

using linux_detail::read_link;

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string_view without_deleted_suffix(std::string_view path) {
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  return path;
}

// Errors for windows that vanish while we look at them are expected; Xlib's default handler would end
// the process instead.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

class XDisplay {
 public:
  XDisplay() : display_(XOpenDisplay(nullptr)) {}
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

 private:
  Display* display_;
};

// A window property as 32-bit items (Xlib hands them out as longs).
std::vector<unsigned long> property_items(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &actual_format,
                         &count, &after, &data) == Success &&
      data != nullptr && actual_type == type && actual_format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

bool has_owner(Display* display, Window window) {
  Window owner = None;
  return XGetTransientForHint(display, window, &owner) != 0 && owner != None;
}

bool is_minimised(Display* display, Window window) {
  Atom wm_state = XInternAtom(display, "WM_STATE", False);
  auto state = property_items(display, window, wm_state, wm_state);
  if (!state.empty() && state[0] == IconicState) return true;
  Atom net_state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  for (unsigned long atom : property_items(display, window, net_state, XA_ATOM)) {
    if (atom == hidden) return true;
  }
  return false;
}

// The top-level windows in the window manager's client list; without a window manager, the root
// window's children that are on screen.
std::vector<Window> top_level_windows(Display* display) {
  Window root = DefaultRootWindow(display);
  std::vector<Window> windows;
  for (unsigned long item :
       property_items(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
    windows.push_back(static_cast<Window>(item));
  }
  if (!windows.empty()) return windows;
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) != 0 && children != nullptr) {
    // Only windows on screen: a toolkit's hidden helper windows carry the process id too.
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        windows.push_back(children[i]);
      }
    }
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::optional<Window> find_instance_window(Display* display, const std::string& own_path,
                                          std::optional<int> holder) {
  const auto own_pid = static_cast<unsigned long>(::getpid());
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  for (Window window : top_level_windows(display)) {
    if (has_owner(display, window)) continue;
    auto pid = property_items(display, window, wm_pid, XA_CARDINAL);
    if (pid.empty() || pid[0] == 0 || pid[0] == own_pid || pid[0] > static_cast<unsigned long>(INT_MAX))
      continue;
    if (holder && pid[0] == static_cast<unsigned long>(*holder)) return window;
    // Another user's process, or a non-dumpable one, cannot be read: skipped, like any window whose
    // program is unknown.
    auto theirs = read_link("/proc/" + std::to_string(pid[0]) + "/exe");
    if (theirs && same_executable_path(own_path, *theirs)) return window;
  }
  return std::nullopt;
}

bool has_window_manager(Display* display) {
  return !property_items(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW)
              .empty();
}

void activate(Display* display, Window window) {
  // Mapping an iconified window returns it to the normal state.
  if (is_minimised(display, window)) XMapRaised(display, window);
  if (!has_window_manager(display)) {
    // Nobody else stacks or focuses windows: do it here.
    XMapRaised(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    return;
  }
  // The window manager raises and focuses on request. Source 2 marks the request as the user's own, as
  // a task bar's would be.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.display = display;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

}  // namespace

bool same_executable_path(std::string_view ours, std::string_view theirs) {
  ours = without_deleted_suffix(ours);
  theirs = without_deleted_suffix(theirs);
  return !ours.empty() && ours == theirs;
}

void focus_running_instance(std::optional<int> holder) {
  auto own_path = read_link("/proc/self/exe");
  if (!own_path) return;
  XDisplay display;
  if (display.get() == nullptr) return;
  auto previous = XSetErrorHandler(ignore_x_error);
  if (auto window = find_instance_window(display.get(), *own_path, holder)) activate(display.get(), *window);
  XSync(display.get(), False);
  XSetErrorHandler(previous);
}

}  // namespace platform
