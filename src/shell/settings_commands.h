// The bodies of the commands that read or change the settings or report about the application. The
// router reads the arguments and passes them typed; each body answers compact JSON or an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/app.h"

namespace shell {

using CommandAnswer = std::expected<std::string, std::string>;

// `app_settings`: the settings record.
CommandAnswer app_settings();

// `app_set_settings`: reads `patch` (the argument's JSON value) as a SettingsPatch, applies it and saves.
// A bad patch answers the whole argument-reading text ("invalid args `patch` for command
// `app_set_settings`: ...") and changes nothing; a failed save answers its error text.
CommandAnswer app_set_settings(const base::Json& patch);

struct AppInfo {
  std::string version;
  std::string channel;
  std::string region;
  std::string model;
  std::uint64_t crash_filter_replaced = 0;
};
std::string app_info_to_json(const AppInfo& info);

// The two-letter region code of a geo name: upper-cased, kept only when it is exactly two ASCII letters
// and not a code left to private use ("AA", "ZZ", "X?", "QM" to "QZ"); otherwise empty.
std::string region_code(const std::optional<std::string>& geo_name);

// `app_info`: version, channel, region, model and the replaced crash-filter count.
CommandAnswer app_info();

// `frame_appearance`: records the preference, stores it when it changed and recolours the calling
// window. Fails when the call did not come from a web-view window.
CommandAnswer frame_appearance(host::Window* caller, std::string_view appearance);

// `menu_sidebar`: labels the sidebar item after the sidebar's state; a missing item is no error.
CommandAnswer menu_sidebar(bool shown);

}  // namespace shell
