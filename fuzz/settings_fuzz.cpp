// settings.json and the settings patch come from disk and from the page: any bytes must read without
// failing, and a record that was read must be written and read back unchanged.
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "state/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  state::Settings settings = state::parse_settings(text);
  auto written = state::settings_file_text(settings);
  if (!written || !(state::parse_settings(*written) == settings)) std::abort();
  if (auto value = base::parse_json(text)) {
    if (auto patch = state::read_settings_patch(*value)) {
      state::apply_settings_patch(settings, *patch);
      if (settings.lock_after_minutes > state::kMaxLockAfterMinutes && patch->lock_after_minutes)
        std::abort();
    }
  }
  return 0;
}
