// Removal of the environment variables through which anyone who starts the program could change how
// its web view runs: open a debugging port into the page, or make the engine load code from elsewhere.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The engine's own variables of that kind:
// - WEBKIT_INSPECTOR_SERVER: starts the remote inspector (the protocol that automation uses) on the
//   given address; whoever connects controls every page.
// - WEBKIT_INSPECTOR_HTTP_SERVER: serves the inspector over HTTP on the given address, with the same reach.
// - WEBKIT_INJECTED_BUNDLE_PATH: the native library that every web process loads and runs inside the page's
//   process.
// - WEBKIT_EXEC_PATH: the folder from which developer builds of the engine start their web, network and GPU
//   processes.
inline constexpr std::array<std::string_view, 4> kEngineOverrideVariables = {
    "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INJECTED_BUNDLE_PATH",
    "WEBKIT_EXEC_PATH"};

// The remote inspector address through which WebDriver reaches a browser it started.
inline constexpr std::string_view kAutomationInspectorVariable = "WEBKIT_INSPECTOR_SERVER";

// Whether the name, upper-cased in ASCII, begins with "WEBVIEW2_".
bool is_webview2_env_var(std::string_view name);

// The names among `names` to remove, in their order. `automation` (a test build started for WebDriver)
// keeps the inspector address WebDriver needs.
std::vector<std::string> webview_override_variables(std::span<const std::string> names, bool automation);

// Removes them from this process's environment, so that neither the engine nor any process it starts sees
// them. The error names the variable that could not be removed.
std::expected<void, std::string> remove_webview_overrides(bool automation);

}  // namespace shell
