// The application context: the build-time description of the application that the web-view host is
// built with. Nothing of it is read from disk, and it does not change while the program runs.
#pragma once

#include <string>
#include <vector>

#include "host/context.h"
#include "shell/page_tables.h"

namespace shell {

// Package information: nothing at run time reads it beyond the product name and the version.
struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  std::vector<std::string> authors;
};

// The signed-update checker's configuration. The update check replaces the endpoint with the user's
// channel each time.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string windows_install_mode;
};

struct AppContext {
  // Identity, page serving and the access check, as the host takes them.
  host::Context host;
  std::string main_binary_name;
  PackageInfo package;
  std::string content_security_policy;
  UpdaterConfig updater;
};

// The updater's configuration as the context carries it: the stable channel's manifest on the download
// server and the update public key. Test builds take the key from BRIMLA_TEST_UPDATE_PUBKEY (the same
// form: Base64 of a public-key file) when it is set, and the download server's test override.
UpdaterConfig updater_config();

// The context over `pages`, which must outlive it (the packed tables are constants). Ends the process
// (std::abort, which the fatal-failure routes turn into the wipe) when the build's version text is not a
// semantic version.
AppContext generated_context(const PageTables& pages);

// The context over the page files packed into the executable.
AppContext generated_context();

}  // namespace shell
