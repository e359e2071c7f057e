/*
 * Reads, checks and writes the settings record, and applies partial changes to it. Loading passes
 * the file's text through parse_settings to read_settings_record, which starts from the defaults
 * and overwrites the keys it finds. Saving builds its text from settings_object, which also feeds
 * the compact JSON answer, and then writes under the file's lock. No settings are cached here, so
 * a change made by apply_settings_patch lasts only if the caller saves the record afterwards.
 */
#include "state/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/file.h"
#include "base/file_lock.h"
#include "state/app_state.h"

namespace state {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kFileKeys{"lock", "lockAfterMinutes", "channel", "installOnQuit",
                                                    "zoom", "appearance"};
// SettingsPatch has no member for lock, zoom or appearance, so a patch cannot change those three.
constexpr std::array<std::string_view, 3> kPatchKeys{"lockAfterMinutes", "channel", "installOnQuit"};
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// A settings file is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The match is exact, so "Beta" or an empty text gives "stable". An unknown channel in the file
// therefore does not make the record invalid.
std::string normalize_channel(std::string_view channel) {
  return channel == "beta" ? "beta" : "stable";
}

// The record as an ordered JSON object; a zoom that is not a finite number becomes null.
base::Json settings_object(const Settings& settings) {
  base::Json out = base::Json::object();
  out["lock"] = settings.lock;
  out["lockAfterMinutes"] = settings.lock_after_minutes;
  out["channel"] = settings.channel;
  out["installOnQuit"] = settings.install_on_quit;
  out["zoom"] = std::isfinite(settings.zoom) ? base::Json(settings.zoom) : base::Json(nullptr);
  out["appearance"] = settings.appearance;
  return out;
}

// Every known key present must have its type (null is no value of any of them); a repeated key, or any
// failure, makes the whole record invalid.
std::optional<Settings> read_settings_record(const base::Json& value) {
  // The record reader also takes arrays, as window.json's format shows; this check limits the
  // settings to an object.
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kFileKeys, "struct Settings");
  if (!record) return std::nullopt;
  // Keys missing from the file keep these values: a file with just a zoom of 1.25 still gives 15
  // idle minutes and the "stable" channel.
  Settings settings = default_settings();
  if (const base::Json* v = record->get("lock")) {
    auto lock = base::json_bool(*v);
    if (!lock) return std::nullopt;
    settings.lock = *lock;
  }
  if (const base::Json* v = record->get("lockAfterMinutes")) {
    auto minutes = base::json_unsigned(*v, kU32Max, "u32");
    if (!minutes) return std::nullopt;
    // The limit kU32Max passed above is what lets this narrowing keep the value. The cap of 1440
    // minutes is not applied here, so 5000 in the file loads as 5000.
    settings.lock_after_minutes = static_cast<std::uint32_t>(*minutes);
  }
  if (const base::Json* v = record->get("channel")) {
    auto channel = base::json_string(*v);
    if (!channel) return std::nullopt;
    settings.channel = normalize_channel(*channel);
  }
  if (const base::Json* v = record->get("installOnQuit")) {
    auto install = base::json_bool(*v);
    if (!install) return std::nullopt;
    settings.install_on_quit = *install;
  }
  if (const base::Json* v = record->get("zoom")) {
    auto zoom = base::json_number(*v);
    if (!zoom) return std::nullopt;
    settings.zoom = *zoom;
  }
  if (const base::Json* v = record->get("appearance")) {
    auto appearance = base::json_string(*v);
    if (!appearance) return std::nullopt;
    settings.appearance = normalize_appearance(*appearance);
  }
  return settings;
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::string normalize_appearance(std::string_view text) {
  if (text == "dark" || text == "light") return std::string(text);
  return "system";
}

std::optional<fs::path> settings_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

fs::path json_tmp_path(const fs::path& path) {
  fs::path twin = path;
  // The old extension is dropped whatever it was, so "a.json" and "a.txt" in one folder would
  // share the name "a.json.tmp".
  twin.replace_extension("json.tmp");
  return twin;
}

Settings parse_settings(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return default_settings();
  return read_settings_record(*value).value_or(default_settings());
}

// A missing path, a failed read and an invalid record all end in the same defaults, so the caller
// cannot tell them apart.
Settings load_settings_from(const std::optional<fs::path>& path) {
  if (!path) return default_settings();
  auto text = base::read_file(*path, kMaxSettingsFileBytes);
  if (!text) return default_settings();
  return parse_settings(*text);
}

Settings load_settings() {
  return load_settings_from(settings_path());
}

std::expected<std::string, std::string> settings_file_text(const Settings& settings) {
  try {
    // Strict: a text that is not UTF-8 fails the write instead of reaching the file altered.
    return settings_object(settings).dump(2, ' ', false, base::Json::error_handler_t::strict);
  } catch (const base::Json::exception&) {
    return std::unexpected(std::string("settings"));
  }
}

std::string settings_to_json(const Settings& settings) {
  return base::to_json_text(settings_object(settings));
}

std::expected<void, std::string> save_settings_to(const std::optional<fs::path>& path,
                                                  const Settings& settings) {
  if (!path) return std::unexpected(std::string("no settings dir"));
  // The text is complete before the file is touched, so a record that cannot be encoded leaves the
  // existing file as it was.
  auto text = settings_file_text(settings);
  if (!text) return std::unexpected(text.error());
  // Saves of the file, from any thread or process, take its lock one after another, so the later save
  // wins and no save meets another one's twin; under the lock, the twins of saves that died are removed.
  if (!base::write_file_locked(*path, json_tmp_path(*path), base::lock_file_of(*path), *text)) {
    return std::unexpected(std::string("settings write failed"));
  }
  return {};
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  return save_settings_to(settings_path(), settings);
}

// Unlike the file's reader, this one reports the first failure with its reason instead of falling
// back to defaults, and it treats null as an absent key. Nothing is applied until the whole patch
// has been read.
std::expected<SettingsPatch, std::string> read_settings_patch(const base::Json& value) {
  auto record = base::Record::read(value, kPatchKeys, "struct SettingsPatch");
  if (!record) return std::unexpected(record.error());
  SettingsPatch patch;
  if (const base::Json* v = record->get("lockAfterMinutes"); v != nullptr && !v->is_null()) {
    auto minutes = base::json_unsigned(*v, kU32Max, "u32");
    if (!minutes) return std::unexpected(minutes.error());
    patch.lock_after_minutes = static_cast<std::uint32_t>(*minutes);
  }
  if (const base::Json* v = record->get("channel"); v != nullptr && !v->is_null()) {
    auto channel = base::json_string(*v);
    if (!channel) return std::unexpected(channel.error());
    // Kept exactly as sent, without normalize_channel: an unknown name is no error here, and
    // apply_settings_patch later ignores it.
    patch.channel = std::move(*channel);
  }
  if (const base::Json* v = record->get("installOnQuit"); v != nullptr && !v->is_null()) {
    auto install = base::json_bool(*v);
    if (!install) return std::unexpected(install.error());
    patch.install_on_quit = *install;
  }
  return patch;
}

// Changes the record in memory, one present member at a time. 2000 minutes become 1440, while 0
// stays 0. An unknown channel leaves the current one in place, so "nightly" on a "beta" record
// keeps "beta", whereas the same text in the file would load as "stable".
void apply_settings_patch(Settings& settings, const SettingsPatch& patch) {
  if (patch.lock_after_minutes)
    settings.lock_after_minutes = std::min(*patch.lock_after_minutes, kMaxLockAfterMinutes);
  if (patch.channel && (*patch.channel == "stable" || *patch.channel == "beta"))
    settings.channel = *patch.channel;
  if (patch.install_on_quit) settings.install_on_quit = *patch.install_on_quit;
}

}  // namespace state
