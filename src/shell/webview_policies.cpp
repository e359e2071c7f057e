#include "shell/webview_policies.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "deployment_settings.h"
#include "host/app.h"
#include "platform/policy_tree.h"

namespace shell {
namespace {

constexpr std::size_t kMaxValueNameUnits = 512;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The length of well-formed UTF-8 text in UTF-16 units: two for a character beyond U+FFFF, else one.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t c : base::utf8_to_code_points(text).value_or(std::u32string())) units += c > 0xFFFF ? 2 : 1;
  return units;
}

// Scans one key; answers whether it made a finding.
bool scan_key(platform::PolicyRoot root, std::string_view policy, std::string_view exe_file_name) {
  std::string key_path = std::string(kWebView2PolicyKeyPrefix) + std::string(policy);
  auto values = platform::read_policy_value_names(root, key_path);
  if (!values) return true;
  if (!*values) return false;
  for (const auto& name : (*values)->names) {
    if (is_policy_finding(name, exe_file_name)) return true;
  }
  return !(*values)->complete;
}

}  // namespace

bool is_policy_finding(std::string_view value_name, std::string_view exe_file_name) {
  // Both names are compared as text: bytes that are not UTF-8 read as replacement characters.
  std::string name = base::utf8_replace_invalid(value_name);
  if (utf16_units(name) >= kMaxValueNameUnits) return false;
  return name == "*" || equal_ignoring_ascii_case(name, base::utf8_replace_invalid(exe_file_name)) ||
         equal_ignoring_ascii_case(name, deployment::kIdentifier);
}

bool check_webview2_policies(std::string_view exe_file_name) {
  bool found = false;
  for (auto root : {platform::PolicyRoot::current_user, platform::PolicyRoot::local_machine}) {
    for (auto policy : kWebView2PolicyNames) found = scan_key(root, policy, exe_file_name) || found;
  }
  return found;
}

void show_cannot_start_safely() {
  host::show_warning_box(kCannotStartCaption, kCannotStartText);
  std::fflush(nullptr);
  std::_Exit(kCannotStartExitCode);
}

}  // namespace shell
