// Reminders: the page keeps the user's reminders and asks the shell to turn the due ones into timed
// system notifications with action buttons. This platform has no scheduler of timed notifications:
// every command checks its arguments in full and then answers as a platform without one does
// (scheduling fails, nothing is pending, no response ever arrives, cancelling and clearing do nothing).
// The page plans no notifications here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace services {

inline constexpr std::size_t kMaxScheduledReminders = 64;
inline constexpr std::size_t kMaxReminderTextCharacters = 120;
inline constexpr std::size_t kMaxActionLabelCharacters = 40;
inline constexpr std::size_t kMaxReminderIds = 256;

// When a notification fires, in the page's local wall-clock terms. The values mean nothing to the shell
// beyond their ranges.
struct Trigger {
  enum class Type : std::uint8_t { date, daily, weekly, monthly };
  Type type = Type::date;
  std::int32_t year = 0;      // date
  std::uint32_t month = 0;    // date
  std::uint32_t day = 0;      // date, monthly
  std::uint32_t weekday = 0;  // weekly: 1 is Sunday
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  bool operator==(const Trigger&) const = default;
};

// One requested notification.
struct Item {
  std::string identifier;
  std::string title;
  std::string body;
  Trigger trigger;
  bool operator==(const Item&) const = default;
};

// The user's answer to a shown notification: "open", "done", "hour" or "tomorrow".
struct ReminderResponse {
  std::string identifier;
  std::string action;
};

// A notification's identifier: 5 to 120 bytes, "rem-" and then only ASCII letters, digits and "-".
bool is_valid_reminder_id(std::string_view text);
// The page's own id of a reminder (the ids of delivered notifications to clear): 1 to 64 ASCII letters
// and digits.
bool is_valid_page_reminder_id(std::string_view text);

// The first `n` characters of `text` that are not control characters.
std::string clean_label(std::string_view text, std::size_t n);

// The list of `Item` records (each an object or an array of its four values) with the strict reader's
// texts for what does not read.
std::expected<std::vector<Item>, std::string> read_reminder_items(const base::Json& value);
// Whether the trigger's values lie in the ranges of its type.
bool trigger_in_range(const Trigger& trigger);
// The items a scheduler would be given: valid identifier and trigger, at most 64 in their order, with
// title and body cleaned to 120 characters.
std::vector<Item> keep_reminder_items(std::vector<Item> items);
// The items as the JSON array a scheduler is handed, in the object form they are read in: "identifier",
// "title", "body", "trigger", the trigger's "type" first and then its own fields in the order of its type.
std::string write_reminder_items(std::span<const Item> items);

// The texts that pass `rule`, at most the first 256 of them.
std::vector<std::string> keep_reminder_ids(std::vector<std::string> ids, bool (*rule)(std::string_view));
// The pending list as the platform writes it (a JSON array of identifiers) read into its valid
// identifiers; a text that is not such an array is the empty list.
std::vector<std::string> read_pending_reminders(std::string_view platform_list);

// The commands.
void reminders_setup(std::string_view done, std::string_view hour, std::string_view tomorrow);
std::expected<void, std::string> reminders_schedule(const base::Json& items);
std::vector<std::string> reminders_pending();
void reminders_cancel(std::vector<std::string> identifiers);
void reminders_clear_delivered(std::vector<std::string> reminder_ids);
base::Json reminders_take_responses();

}  // namespace services
