/*
 * Answers the settings and application commands, loading the settings record afresh whenever one
 * needs it, so no copy is cached here. Commands with data to return answer JSON text, the frame
 * and sidebar commands answer the JSON null, and failures travel as the unexpected error text.
 */
#include "shell/settings_commands.h"

#include <fmt/format.h>

#include "deployment_settings.h"
#include "platform/fatal.h"
#include "platform/locale.h"
#include "shell/appearance.h"
#include "shell/menu.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace shell {
namespace {

constexpr std::string_view kNull = "null";

bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

CommandAnswer app_settings() {
  return state::settings_to_json(state::load_settings());
}

CommandAnswer app_set_settings(const base::Json& patch_value) {
  auto patch = state::read_settings_patch(patch_value);
  if (!patch) {
    return std::unexpected(
        fmt::format("invalid args `patch` for command `app_set_settings`: {}", patch.error()));
  }
  state::Settings settings = state::load_settings();
  state::apply_settings_patch(settings, *patch);
  // The merged record is answered only after the save has succeeded, so a success answer means the
  // values were stored.
  if (auto saved = state::save_settings(settings); !saved) return std::unexpected(saved.error());
  return state::settings_to_json(settings);
}

std::string app_info_to_json(const AppInfo& info) {
  base::Json out = base::Json::object();
  out["version"] = info.version;
  out["channel"] = info.channel;
  out["region"] = info.region;
  out["model"] = info.model;
  out["crashFilterReplaced"] = info.crash_filter_replaced;
  return base::to_json_text(out);
}

std::string region_code(const std::optional<std::string>& geo_name) {
  if (!geo_name || geo_name->size() != 2) return "";
  std::string code = *geo_name;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The size check counts bytes: a two-byte UTF-8 letter such as "é" gets past it and is refused
  // here, as is "u1", which becomes "U1".
  if (!is_ascii_upper(code[0]) || !is_ascii_upper(code[1])) return "";
  // "xk" arrives here as "XK" and gives an empty text; "QL" is kept while "QM" is not.
  bool private_use = code == "AA" || code == "ZZ" || code[0] == 'X' || (code[0] == 'Q' && code[1] >= 'M');
  return private_use ? "" : code;
}

CommandAnswer app_info() {
  AppInfo info{std::string(deployment::kVersion), state::load_settings().channel,
               region_code(platform::user_geo_name()), "Windows PC", platform::crash_filter_replaced()};
  return app_info_to_json(info);
}

CommandAnswer frame_appearance(host::Window* caller, std::string_view appearance) {
  if (caller == nullptr) return std::unexpected(std::string("the caller is not a web-view window"));
  std::string normalized = state::normalize_appearance(appearance);
  // Must come before the recolouring below, which reads the preference back.
  set_appearance_preference(parse_appearance(normalized));
  state::Settings settings = state::load_settings();
  // An unchanged value causes no write; a failed write is ignored and the window is still
  // recoloured.
  if (settings.appearance != normalized) {
    settings.appearance = normalized;
    (void)state::save_settings(settings);
  }
  apply_frame_colors(*caller, appearance_preference(), caller->system_theme());
  return std::string(kNull);
}

CommandAnswer menu_sidebar(bool shown) {
  if (host::App* app = state::app_handle()) {
    if (auto item = find_menu_item(*app, "toggle-sidebar"))
      item->set_label(shown ? "Hide Sidebar" : "Show Sidebar");
  }
  return std::string(kNull);
}

}  // namespace shell
