// The user's country or region, as the system's regional settings name it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The region of the user's locale: from the first of LC_ALL, LC_ADDRESS and LANG that is set and not
// empty, its territory ("de_AT.UTF-8" gives "AT", "es_419" gives "419"). Nothing when that locale names
// no territory ("C", "POSIX", "en").
std::optional<std::string> user_geo_name();

// The territory of one locale name, language[_territory][.codeset][@modifier]; nothing without one.
std::optional<std::string> locale_territory(std::string_view locale);

}  // namespace platform
