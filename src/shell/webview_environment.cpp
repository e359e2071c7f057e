#include "shell/webview_environment.h"

#include <algorithm>

#include "platform/environment.h"

namespace shell {
namespace {

constexpr std::string_view kWebView2Prefix = "WEBVIEW2_";

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_webview2_env_var(std::string_view name) {
  // The length is tested first because std::equal reads as many characters of the name as the
  // prefix has.
  if (name.size() < kWebView2Prefix.size()) return false;
  return std::equal(kWebView2Prefix.begin(), kWebView2Prefix.end(), name.begin(),
                    [](char prefix, char c) { return prefix == ascii_upper(c); });
}

std::vector<std::string> webview_override_variables(std::span<const std::string> names, bool automation) {
  std::vector<std::string> chosen;
  for (const auto& name : names) {
    bool engine = std::ranges::find(kEngineOverrideVariables, name) != kEngineOverrideVariables.end() ||
                  name.starts_with(kScriptEngineOptionPrefix);
    if (engine && automation && name == kAutomationInspectorVariable) continue;
    if (!engine && !is_webview2_env_var(name)) continue;
    if (std::ranges::find(chosen, name) == chosen.end()) chosen.push_back(name);
  }
  return chosen;
}

std::expected<void, std::string> remove_webview_overrides(bool automation) {
  auto names = platform::environment_variable_names();
  for (const auto& name : webview_override_variables(names, automation)) {
    // The first failure ends the loop: variables removed before it stay removed, and the names
    // after it are not tried.
    if (auto ec = platform::remove_environment_variable(name))
      return std::unexpected(name + ": " + ec.message());
  }
  return {};
}

}  // namespace shell
