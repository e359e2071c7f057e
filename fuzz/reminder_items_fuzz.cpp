// Reminder requests come from the page: any bytes must read without failing, and what is kept for a
// scheduler must obey the rules whatever was asked.
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "services/reminders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)services::read_pending_reminders(text);
  auto value = base::parse_json(text);
  if (!value) return 0;
  auto items = services::read_reminder_items(*value);
  if (!items) return 0;
  auto kept = services::keep_reminder_items(*items);
  if (kept.size() > services::kMaxScheduledReminders) std::abort();
  for (const auto& item : kept) {
    if (!services::is_valid_reminder_id(item.identifier) || !services::trigger_in_range(item.trigger))
      std::abort();
    for (const auto* field : {&item.title, &item.body}) {
      auto characters = base::characters_of(*field);
      if (characters.size() > services::kMaxReminderTextCharacters) std::abort();
      for (char32_t c : characters) {
        if (base::is_control_character(c)) std::abort();
      }
    }
  }
  // What a scheduler is handed reads back as the same items.
  auto written = base::parse_json(services::write_reminder_items(kept));
  if (!written) std::abort();
  auto read_back = services::read_reminder_items(*written);
  if (!read_back || *read_back != kept) std::abort();
  return 0;
}
