// The engine's content-filter rules evaluated the way the engine does, for tests of the rules the host
// compiles: the last matching rule decides, "ignore-previous-rules" lifts every block before it, and a
// rule that names resource types or a load context applies to those only.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace test {

struct Load {
  std::string url;  // the address as the engine judges it: serialised, without its fragment
  std::string_view type = "image";
  std::string_view context = "top-frame";  // or "child-frame"
};

bool filter_blocks(const base::Json& rules, const Load& load);

// The address of `text` as the engine's filter sees it: parsed and serialised as a browser does, the
// fragment dropped. Empty when it does not parse.
std::string filtered_address(std::string_view text);

}  // namespace test
