// The menu's accelerator texts ("CmdOrCtrl+Shift+E") read into modifiers and a key, free of GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // One printable ASCII character, letters in lower case ("e", "=", ","), or the name of a key that has
  // no character ("F11", "Page_Up", "space", "plus"), spelt as the toolkit's key names are.
  std::string key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers and the key joined by "+", the key last; names are matched without regard to case. "CmdOrCtrl"
// and "Ctrl" both mean Control, so "CmdOrCtrl+Ctrl+S" is Control+S; "Cmd" and "Super" mean the Super key.
// Nothing for a text that is not an accelerator (no key, an unknown name, a modifier after the key).
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace host
