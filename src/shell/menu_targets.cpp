/*
 * Joins the menu's actions to the vault, browser, updater and page events; results are not
 * reported back to the menu.
 */
#include "shell/menu_targets.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/runtime.h"
#include "deployment_settings.h"
#include "services/browser.h"
#include "shell/updater.h"
#include "state/page_events.h"
#include "vault/vault_lock.h"

namespace shell {

std::string site_page_url(std::string_view path) {
  // Nothing is put between host and path, so the path must bring its own leading slash, as
  // "/support" does.
  return fmt::format("https://{}{}", deployment::kSiteHost, path);
}

void lock_vault() { vault::vault_lock(); }

void open_site_page(std::string_view path) { (void)services::open_in_browser(site_page_url(path)); }

void start_menu_update_check() {
  base::spawn_task(menu_check_for_updates());
}

void send_menu_page_event(std::string_view id) {
  base::Json detail = base::Json::object();
  detail["type"] = "menu";
  detail["id"] = std::string(id);
  state::dispatch_page_event(std::move(detail));
}

}  // namespace shell
