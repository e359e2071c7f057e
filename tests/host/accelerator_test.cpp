/*
 * Feeds shortcut strings to parse_accelerator and compares the whole Accelerator with the expected
 * one, or with nothing where the text must be refused.
 */
#include "host/accelerator.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Alt and super keep their defaults, so a parse that wrongly sets either of them fails the
// comparison.
Accelerator control(std::string key, bool shift = false) {
  return Accelerator{.control = true, .shift = shift, .key = std::move(key)};
}

TEST(Accelerators, CmdOrCtrlAndCtrlBothMeanControl) {
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  };
  // Letter keys come out in lower case and PageUp as Page_Up. The key comes last: S+CmdOrCtrl has
  // it first, CmdOrCtrl+Shift has none, and both give nothing.
  const Case cases[] = {
      {"CmdOrCtrl+Ctrl+S", control("s")},
      {"CmdOrCtrl+1", control("1")},
      {"CmdOrCtrl+0", control("0")},
      {"CmdOrCtrl+=", control("=")},
      {"CmdOrCtrl+-", control("-")},
      {"CmdOrCtrl+,", control(",")},
      {"CmdOrCtrl+Shift+E", control("e", true)},
      {"commandorcontrol+shift+d", control("d", true)},
      {"Ctrl+Plus", control("plus")},
      {"Alt+F4", Accelerator{.alt = true, .key = "F4"}},
      {"Super+PageUp", Accelerator{.super = true, .key = "Page_Up"}},
      {"F11", Accelerator{.key = "F11"}},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl++", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"S+CmdOrCtrl", std::nullopt},
      {"Hyper+S", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"CmdOrCtrl+Zoom", std::nullopt},
      {"CmdOrCtrl+\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace host
