// settings.json and the settings patch come from disk and from the page: any bytes must read without
// failing, and a record that was read must be written and read back unchanged.
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  shell::Settings settings = shell::parse_settings(text);
  auto written = shell::settings_file_text(settings);
  if (!written || !(shell::parse_settings(*written) == settings)) std::abort();
  if (auto value = base::parse_json(text)) {
    if (auto patch = shell::read_settings_patch(*value)) {
      shell::apply_settings_patch(settings, *patch);
      if (settings.lock_after_minutes > shell::kMaxLockAfterMinutes && patch->lock_after_minutes)
        std::abort();
    }
  }
  return 0;
}
