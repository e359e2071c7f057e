#include "shell/menu_targets.h"

#include <fmt/format.h>

#include "base/json.h"
#include "deployment_settings.h"
#include "shell/app_state.h"

namespace shell {

std::string site_page_url(std::string_view path) {
  return fmt::format("https://{}{}", deployment::kSiteHost, path);
}

// The vault lock lands with the vault; this is where the menu calls it.
void lock_vault() {}

// Becomes open_in_browser(site_page_url(path)) when the browser hand-off lands.
void open_site_page(std::string_view path) {
  (void)path;
}

// Becomes the start of the menu's update check task when the updater lands.
void start_menu_update_check() {}

void send_menu_page_event(std::string_view id) {
  host::Window* main = main_window();
  if (main == nullptr) return;
  base::Json detail = base::Json::object();
  detail["type"] = "menu";
  detail["id"] = std::string(id);
  // The compact JSON becomes an object literal in the script; the serialiser escapes quotes in the id.
  (void)main->eval(fmt::format("window.dispatchEvent(new CustomEvent('brimla-mac',{{detail:{}}}))",
                               base::to_json_text(detail)));
}

}  // namespace shell
