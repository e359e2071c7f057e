// settings.json: the user's preferences, read anew by every reader and replaced whole by every writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace state {

struct Settings {
  bool lock = false;
  std::uint32_t lock_after_minutes = 15;
  std::string channel = "stable";
  bool install_on_quit = true;
  double zoom = 1.0;
  std::string appearance = "system";
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The most idle minutes that `app_set_settings` stores.
inline constexpr std::uint32_t kMaxLockAfterMinutes = 1440;

Settings default_settings();

// The stored appearance: "dark" for exactly "dark", "light" for exactly "light", otherwise "system".
std::string normalize_appearance(std::string_view text);

// The application data folder joined with "settings.json"; nothing before set-up has fixed the folder.
std::optional<std::filesystem::path> settings_path();

// The family of a file's temporary twins when it is replaced by a rename: the extension becomes
// "json.tmp" ("settings.json" gives "settings.json.tmp", "state" gives "state.json.tmp"); each save
// writes its own twin of that family, "settings.json.<pid>.<n>.tmp".
std::filesystem::path json_tmp_path(const std::filesystem::path& path);

// Never fails: no path, an unreadable file or one that is not a valid record all give the defaults.
Settings load_settings();
// Fails with "no settings dir", "settings" or "settings write failed". Saves from any thread or process
// run one after another under the file's lock ("settings.json.lock"), the later one last.
std::expected<void, std::string> save_settings(const Settings& settings);

// The same with the file named by the caller.
Settings load_settings_from(const std::optional<std::filesystem::path>& path);
std::expected<void, std::string> save_settings_to(const std::optional<std::filesystem::path>& path,
                                                  const Settings& settings);

// The strict reader of the file's text: the defaults unless the whole text is one valid record.
Settings parse_settings(std::string_view text);
// The file's text: pretty-printed, keys in record order, no final line break. Fails with "settings".
std::expected<std::string, std::string> settings_file_text(const Settings& settings);
// Compact JSON with the keys in the file's order: the answer of the settings commands.
std::string settings_to_json(const Settings& settings);

// The page's change to the settings; a key that is absent or null leaves its setting as it is.
struct SettingsPatch {
  std::optional<std::uint32_t> lock_after_minutes;
  std::optional<std::string> channel;
  std::optional<bool> install_on_quit;
};

// Reads the `patch` argument; the error is the reader's reason (a repeated key, a wrong type).
std::expected<SettingsPatch, std::string> read_settings_patch(const base::Json& value);
// Caps the idle minutes at kMaxLockAfterMinutes and takes only the channels "stable" and "beta".
void apply_settings_patch(Settings& settings, const SettingsPatch& patch);

}  // namespace state
