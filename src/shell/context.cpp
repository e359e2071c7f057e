/*
 * Assembles the application context from build-time settings and connects the host's two callbacks
 * to page serving and the access check. The policy text is built once and then used for every page
 * served through this context.
 */
#include "shell/context.h"

#include <cstdlib>
#include <string>

#include "base/semver.h"
#include "brimla_pages.h"
#include "deployment_settings.h"
#include "services/win_update.h"
#include "shell/access_grants.h"
#include "shell/content_policy.h"
#include "shell/page_server.h"

namespace shell {

UpdaterConfig updater_config() {
  UpdaterConfig config{
      .endpoints = {services::download_server_origin() + "/win/stable/latest.json"},
      .pubkey = std::string(deployment::kUpdatePublicKey),
      .windows_install_mode = "passive",
  };
#ifdef BRIMLA_TESTING
  // An unset or empty variable leaves the built-in key in place.
  if (const char* key = std::getenv("BRIMLA_TEST_UPDATE_PUBKEY"); key != nullptr && key[0] != '\0') {
    config.pubkey = key;
  }
#endif
  return config;
}

AppContext generated_context(const PageTables& pages) {
  if (!base::parse_semver(deployment::kVersion)) std::abort();

  AppContext context;
  context.host.identifier = deployment::kIdentifier;
  context.host.product_name = deployment::kProductName;
  context.host.version = deployment::kVersion;
  context.main_binary_name = "Brimla";
  context.package = PackageInfo{
      .product_name = std::string(deployment::kProductName),
      .version = std::string(deployment::kVersion),
      .description = "Brimla for Mac",
      .identifier = "brimla-mac",
      .authors = {},
  };
  context.content_security_policy = content_security_policy();
  context.updater = updater_config();

  // Holds `pages` by reference but its own copy of the policy, so the callback stays valid when
  // the context is moved. The policy field must be filled before this point; later changes to it
  // do not reach served pages.
  context.host.serve_page = [&pages, policy = context.content_security_policy](std::string_view path) {
    return serve_page(pages, policy, path);
  };
  context.host.is_allowed = [](std::string_view command, std::string_view window_label,
                               std::string_view origin) { return is_allowed(command, window_label, origin); };
  return context;
}

AppContext generated_context() {
  return generated_context(brimla_pages::page_tables());
}

}  // namespace shell
