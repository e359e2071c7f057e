/*
 * Checks how a territory is cut out of a locale name and which environment variable supplies that
 * name. The first test passes names straight to locale_territory. The second rewrites LC_ALL,
 * LC_ADDRESS and LANG for the whole test process before each call of user_geo_name, so it records
 * their values first and puts them back at the end.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UserGeoName, IsTheTerritoryOfTheLocale) {
  struct Case {
    const char* locale;
    std::optional<std::string> territory;
  };
  const Case cases[] = {
      {"de_AT.UTF-8", "AT"},
      {"en_us", "us"},
      {"es_419", "419"},
      {"sr_RS@latin", "RS"},
      {"pt_BR.ISO-8859-1@euro", "BR"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"en", std::nullopt},
      {"en_.UTF-8", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_territory(c.locale), c.territory) << c.locale;
}

TEST(UserGeoName, TakesTheFirstSetOfLcAllLcAddressAndLang) {
  // An unset variable is kept as nullopt, apart from one set to an empty string, so that the loop
  // at the end can unset it again.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
    const char* value = std::getenv(name);
    saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  auto set = [](const char* all, const char* address, const char* lang) {
    for (auto [name, value] : {std::pair{"LC_ALL", all}, {"LC_ADDRESS", address}, {"LANG", lang}}) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  };
  set("fr_CA.UTF-8", "de_AT.UTF-8", "en_GB.UTF-8");
  EXPECT_EQ(user_geo_name(), "CA");
  set("", "de_AT.UTF-8", "en_GB.UTF-8");
  // An empty LC_ALL counts as not set, so the search moves on to LC_ADDRESS.
  EXPECT_EQ(user_geo_name(), "AT");
  set(nullptr, nullptr, "en_GB.UTF-8");
  EXPECT_EQ(user_geo_name(), "GB");
  set(nullptr, "C.UTF-8", "en_GB.UTF-8");  // the category wins even when it names no territory
  EXPECT_EQ(user_geo_name(), std::nullopt);
  set(nullptr, nullptr, nullptr);
  EXPECT_EQ(user_geo_name(), std::nullopt);

  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace
}  // namespace platform
