#include "platform/idle.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <time.h>

namespace platform {
namespace {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A millisecond counter that, like the system tick it stands for, wraps at 2^32.
std::uint32_t tick_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace

std::optional<InputTicks> last_input_ticks() {
  // A connection of its own for each reading: this runs off the UI thread, and libX11 (1.8 and later) is
  // thread-safe across connections.
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  const Status ok = XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info);
  const unsigned long idle_ms = info->idle;
  XFree(info);
  if (ok == 0) return std::nullopt;
  const std::uint32_t now = tick_now();
  return InputTicks{now, static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(idle_ms))};
}

}  // namespace platform
