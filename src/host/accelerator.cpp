/*
 * Splits the text at each "+", reads every part but the last as a modifier and the last as the
 * key. Modifiers set flags on the result, while the key is turned into one canonical spelling, so
 * different spellings of a shortcut compare equal. One unknown part makes the whole text fail.
 */
#include "host/accelerator.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace host {
namespace {

// Folds ASCII letters only, so matching does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Applies a modifier name to `out`; false when `name` is none.
bool apply_modifier(std::string_view name, Accelerator& out) {
  for (std::string_view control : {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"}) {
    // The assignment sets the flag and yields the true that is returned; a repeated modifier
    // changes nothing.
    if (same_name(name, control)) return out.control = true;
  }
  if (same_name(name, "Shift")) return out.shift = true;
  for (std::string_view alt : {"Alt", "Option"}) {
    if (same_name(name, alt)) return out.alt = true;
  }
  for (std::string_view super : {"Super", "Cmd", "Command", "Meta"}) {
    if (same_name(name, super)) return out.super = true;
  }
  return false;
}

// The key's canonical form, or nothing.
std::optional<std::string> key_name(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    // Rejects the space and bytes outside ASCII, whether `char` is signed or not.
    if (c <= ' ' || c > '~') return std::nullopt;
    return std::string(1, lower(c));
  }
  // "+" is the separator, so that key can only be written as "Plus". Several names share one
  // canonical form, such as "Esc" and "Escape".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kNamed{{
      {"Plus", "plus"},      {"Space", "space"},        {"Tab", "Tab"},    {"Enter", "Return"},
      {"Return", "Return"},  {"Escape", "Escape"},      {"Esc", "Escape"}, {"Backspace", "BackSpace"},
      {"Delete", "Delete"},  {"Insert", "Insert"},      {"Home", "Home"},  {"End", "End"},
      {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Up", "Up"},      {"Down", "Down"},
      {"Left", "Left"},      {"Right", "Right"},        {"ArrowUp", "Up"}, {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
  }};
  for (auto [text, canonical] : kNamed) {
    if (same_name(name, text)) return std::string(canonical);
  }
  // At most two digits follow the F, so `number` cannot exceed 99.
  if (name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // "f5" becomes "F5"; "F01" and "F25" are refused.
    if (name[1] != '0' && number >= 1 && number <= 24) return fmt::format("F{}", number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  Accelerator out;
  // Stops before the last part, so "S+Ctrl" fails here because "S" is no modifier, and
  // "Ctrl+Shift" fails below because "Shift" is no key.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!apply_modifier(parts[i], out)) return std::nullopt;
  }
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

}  // namespace host
