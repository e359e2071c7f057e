#include "platform/locale.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> locale_territory(std::string_view locale) {
  auto underscore = locale.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::string_view territory = locale.substr(underscore + 1);
  territory = territory.substr(0, territory.find_first_of(".@"));
  if (territory.empty()) return std::nullopt;
  return std::string(territory);
}

std::optional<std::string> user_geo_name() {
  // The precedence of the C library: LC_ALL overrides the category, the category overrides LANG.
  for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return locale_territory(value);
  }
  return std::nullopt;
}

}  // namespace platform
