// window.json is read at every start: any bytes must read without failing, and an accepted rectangle must
// be written and read back unchanged.
#include <cstdlib>
#include <string_view>

#include "shell/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rect = shell::parse_window_rect(text);
  if (!rect) return 0;
  if (!(rect->width > 0 && rect->height > 0)) std::abort();
  if (shell::parse_window_rect(shell::window_rect_json(*rect)) != rect) std::abort();
  std::vector<shell::Rect> monitors{{0, 0, 1920, 1080}};
  shell::FittedRect fitted = shell::fit_rect_to_monitors(*rect, monitors);
  if (fitted.width < 720 || fitted.height < 520) std::abort();
  return 0;
}
