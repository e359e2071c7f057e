// Removal of the environment variables through which anyone who starts the program could change how
// its web view runs: open a debugging port into the page, switch the engine's sandbox off, change the
// script engine's options or make the engine load code from elsewhere.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The engine's own variables of that kind, as this engine's library reads them:
// - WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER: start the remote inspector (the protocol
//   that automation uses, and its HTTP form) on the given address; whoever connects controls every page.
// - WEBKIT_INJECTED_BUNDLE_PATH: the native library that every web process loads and runs inside the
//   page's process.
// - WEBKIT_EXEC_PATH: the folder from which developer builds start their web, network and GPU processes.
// - WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS, WEBKIT_FORCE_SANDBOX: switch the web process's sandbox off.
// - WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX: opens the sandbox to debugging tools.
// - WEBKIT_GST_ALLOWED_URI_PROTOCOLS: lets the media player load addresses of further schemes.
// - WEBKIT_GST_CUSTOM_VIDEO_SINK: makes the media player load an element of the caller's choice.
// Every variable that begins with kScriptEngineOptionPrefix sets an option of the JavaScript engine
// (JSC_useDollarVM gives page script raw memory access, JSC_configFile reads options from a file).
// Rendering workarounds (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_DISABLE_DMABUF_RENDERER and the like)
// stay: they change how pages are drawn, not what a page may do.
inline constexpr std::array<std::string_view, 9> kEngineOverrideVariables = {
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
    "WEBKIT_INJECTED_BUNDLE_PATH",
    "WEBKIT_EXEC_PATH",
    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
    "WEBKIT_FORCE_SANDBOX",
    "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX",
    "WEBKIT_GST_ALLOWED_URI_PROTOCOLS",
    "WEBKIT_GST_CUSTOM_VIDEO_SINK"};
inline constexpr std::string_view kScriptEngineOptionPrefix = "JSC_";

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
