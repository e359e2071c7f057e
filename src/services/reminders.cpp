/*
 * Reads the reminders the page sends, filters and cleans them, and writes them as JSON for a
 * scheduler. Reading is strict, so one malformed element refuses the whole list; the filtering
 * after it is lenient and silently drops single reminders with a bad id or an impossible time.
 * With no scheduler on this platform, a schedule request that still holds reminders ends in
 * "failed", and the cancel and clear commands only run their id checks. The one shared state is
 * the list of notification answers, guarded by a mutex and emptied by each collection.
 */
#include "services/reminders.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "state/argument_error.h"

namespace services {
namespace {

constexpr std::string_view kReminderIdPrefix = "rem-";
// The four bytes of the prefix and at least one more, so "rem-" alone is refused. The upper limit
// counts the prefix too, leaving 116 bytes after it.
constexpr std::size_t kMinReminderIdBytes = 5;
constexpr std::size_t kMaxReminderIdBytes = 120;
constexpr std::size_t kMaxPageReminderIdBytes = 64;

// These tables name the JSON keys given to the record reader. For the trigger variants the order
// is also the reading order, and so decides which of several faulty fields is reported.
constexpr std::array<std::string_view, 4> kItemFields{"identifier", "title", "body", "trigger"};
constexpr std::array<std::string_view, 1> kTagField{"type"};
constexpr std::array<std::string_view, 5> kDateFields{"year", "month", "day", "hour", "minute"};
constexpr std::array<std::string_view, 2> kDailyFields{"hour", "minute"};
constexpr std::array<std::string_view, 3> kWeeklyFields{"weekday", "hour", "minute"};
constexpr std::array<std::string_view, 3> kMonthlyFields{"day", "hour", "minute"};

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values. The bytes of non-ASCII UTF-8 characters fail all three ranges.
bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Passes on two different errors unchanged: the record's own when the field cannot be had, and the
// one from json_string when it is not text.
std::expected<std::string, std::string> text_field(const base::Record& record, std::string_view field) {
  auto value = record.require(field);
  if (!value) return std::unexpected(std::move(value.error()));
  return base::json_string(**value);
}

std::expected<std::uint32_t, std::string> u32_field(const base::Record& record, std::string_view field) {
  auto value = record.require(field);
  if (!value) return std::unexpected(std::move(value.error()));
  // The upper bound goes into the call; the narrowing cast below relies on it.
  auto number = base::json_unsigned(**value, UINT32_MAX, "u32");
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::int32_t, std::string> i32_field(const base::Record& record, std::string_view field) {
  auto value = record.require(field);
  if (!value) return std::unexpected(std::move(value.error()));
  auto number = base::json_signed(**value, "i32");
  if (!number) return std::unexpected(std::move(number.error()));
  // json_signed is given no bound, so the range is tested here before narrowing: 3000000000 is
  // answered with "invalid value: integer `3000000000`, expected i32".
  if (*number < INT32_MIN || *number > INT32_MAX) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i32", *number));
  }
  return static_cast<std::int32_t>(*number);
}

// Reads each named field of the variant into its member of the trigger, in the table's order.
std::expected<void, std::string> read_variant_fields(const base::Json& value, Trigger& trigger,
                                                     std::span<const std::string_view> fields,
                                                     std::string_view what) {
  auto record = base::Record::read(value, fields, what);
  if (!record) return std::unexpected(std::move(record.error()));
  for (std::string_view field : fields) {
    // The year alone is read as signed. A negative one therefore passes the reading, and its
    // reminder is dropped later by trigger_in_range instead of failing the whole list.
    if (field == "year") {
      auto year = i32_field(*record, field);
      if (!year) return std::unexpected(std::move(year.error()));
      trigger.year = *year;
      continue;
    }
    auto number = u32_field(*record, field);
    if (!number) return std::unexpected(std::move(number.error()));
    // At most one of these names matches. A name added to a table also needs its line here, or its
    // value would be read, checked and then lost.
    if (field == "month") trigger.month = *number;
    if (field == "day") trigger.day = *number;
    if (field == "weekday") trigger.weekday = *number;
    if (field == "hour") trigger.hour = *number;
    if (field == "minute") trigger.minute = *number;
  }
  return {};
}

// An object tagged by its "type", which may stand anywhere in it.
std::expected<Trigger, std::string> read_trigger(const base::Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected internally tagged enum Trigger", base::describe_json(value)));
  }
  // The object is read twice: here for the tag alone, then by read_variant_fields with the field
  // table that the tag selects.
  auto tagged = base::Record::read(value, kTagField, "internally tagged enum Trigger");
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto tag = text_field(*tagged, "type");
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Members that the chosen variant does not use are left as they are here. trigger_in_range and
  // trigger_json switch on the type and touch only that variant's members; new code should do the
  // same.
  Trigger trigger;
  std::expected<void, std::string> read;
  if (*tag == "date") {
    trigger.type = Trigger::Type::date;
    read = read_variant_fields(value, trigger, kDateFields, "struct variant Trigger::Date");
  } else if (*tag == "daily") {
    trigger.type = Trigger::Type::daily;
    read = read_variant_fields(value, trigger, kDailyFields, "struct variant Trigger::Daily");
  } else if (*tag == "weekly") {
    trigger.type = Trigger::Type::weekly;
    read = read_variant_fields(value, trigger, kWeeklyFields, "struct variant Trigger::Weekly");
  } else if (*tag == "monthly") {
    trigger.type = Trigger::Type::monthly;
    read = read_variant_fields(value, trigger, kMonthlyFields, "struct variant Trigger::Monthly");
  } else {
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `date`, `daily`, `weekly`, `monthly`", *tag));
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return trigger;
}

// Stops at the first faulty field, in the order identifier, title, body, trigger. Only presence
// and type matter at this stage; the form of the id and the ranges of the numbers are left to
// keep_reminder_items.
std::expected<Item, std::string> read_item(const base::Json& value) {
  auto record = base::Record::read(value, kItemFields, "struct Item");
  if (!record) return std::unexpected(std::move(record.error()));
  Item item;
  auto identifier = text_field(*record, "identifier");
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  item.identifier = std::move(*identifier);
  auto title = text_field(*record, "title");
  if (!title) return std::unexpected(std::move(title.error()));
  item.title = std::move(*title);
  auto body = text_field(*record, "body");
  if (!body) return std::unexpected(std::move(body.error()));
  item.body = std::move(*body);
  auto trigger_value = record->require("trigger");
  if (!trigger_value) return std::unexpected(std::move(trigger_value.error()));
  auto trigger = read_trigger(**trigger_value);
  if (!trigger) return std::unexpected(std::move(trigger.error()));
  item.trigger = *trigger;
  return item;
}

// Writes the same tags and keys that read_trigger accepts, so both must change together. There is
// no default case, which lets a compiler that checks enum switches point out a new type without
// one.
base::Json trigger_json(const Trigger& t) {
  switch (t.type) {
    case Trigger::Type::date:
      return {{"type", "date"}, {"year", t.year}, {"month", t.month},
              {"day", t.day},   {"hour", t.hour}, {"minute", t.minute}};
    case Trigger::Type::daily:
      return {{"type", "daily"}, {"hour", t.hour}, {"minute", t.minute}};
    case Trigger::Type::weekly:
      return {{"type", "weekly"}, {"weekday", t.weekday}, {"hour", t.hour}, {"minute", t.minute}};
    case Trigger::Type::monthly:
      return {{"type", "monthly"}, {"day", t.day}, {"hour", t.hour}, {"minute", t.minute}};
  }
  return {};
}

// Upper limits are enough for values from u32_field, which cannot be negative: 23:59 passes, 24:00
// does not.
bool time_in_range(const Trigger& t) {
  return t.hour <= 23 && t.minute <= 59;
}

// The users' answers to shown notifications, waiting for the page to collect them. Nothing adds to it on
// this platform; a scheduler with action buttons would.
std::mutex responses_mutex;
// Touch only while holding responses_mutex.
std::vector<ReminderResponse> responses;

}  // namespace

// "rem-a1" and even "rem--" pass, since hyphens are allowed after the prefix; "rem-a_b" fails on
// the underscore. Lengths are in bytes, which equal characters here because only ASCII gets
// through.
bool is_valid_reminder_id(std::string_view text) {
  if (text.size() < kMinReminderIdBytes || text.size() > kMaxReminderIdBytes) return false;
  if (!text.starts_with(kReminderIdPrefix)) return false;
  for (char c : text.substr(kReminderIdPrefix.size())) {
    if (!is_ascii_alphanumeric(c) && c != '-') return false;
  }
  return true;
}

// Without the hyphen the two kinds of id cannot be confused: "a1" passes here but lacks the prefix
// for is_valid_reminder_id, and "rem-a1" passes there but fails here.
bool is_valid_page_reminder_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxPageReminderIdBytes) return false;
  for (char c : text) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

// Control characters go first so that they do not use up the limit: "a", a line feed and "bcd"
// with n = 3 give "abc". Cutting first would leave only "ab".
std::string clean_label(std::string_view text, std::size_t n) {
  return base::first_characters(base::without_control_characters(text), n);
}

std::expected<std::vector<Item>, std::string> read_reminder_items(const base::Json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", base::describe_json(value)));
  }
  std::vector<Item> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_item(element);
    // Gives up the elements already read, so the caller never gets part of a list.
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

bool trigger_in_range(const Trigger& t) {
  switch (t.type) {
    // Both ends of each range are included.
    case Trigger::Type::date:
      return t.year >= 2024 && t.year <= 2100 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
             time_in_range(t);
    case Trigger::Type::daily:
      return time_in_range(t);
    case Trigger::Type::weekly:
      return t.weekday >= 1 && t.weekday <= 7 && time_in_range(t);
    case Trigger::Type::monthly:
      // Day 28 is the last one that every month has; a monthly reminder for day 31 would find no
      // date in April.
      return t.day >= 1 && t.day <= 28 && time_in_range(t);
  }
  // Reached only with a type value outside the enumerators, which is refused like any range error.
  return false;
}

// Keeps the order of the list, and the earliest valid reminders win when there are too many.
// Repeated identifiers are not merged.
std::vector<Item> keep_reminder_items(std::vector<Item> items) {
  std::vector<Item> kept;
  for (Item& item : items) {
    // Counts the kept reminders, not those looked at, so a dropped one takes no place: of valid,
    // bad id, valid, the first and third stay even under a limit of two.
    if (kept.size() == kMaxScheduledReminders) break;
    if (!is_valid_reminder_id(item.identifier) || !trigger_in_range(item.trigger)) continue;
    // Texts are repaired, never a reason to drop: a title of nothing but control characters stays
    // as an empty title.
    item.title = clean_label(item.title, kMaxReminderTextCharacters);
    item.body = clean_label(item.body, kMaxReminderTextCharacters);
    kept.push_back(std::move(item));
  }
  return kept;
}

std::string write_reminder_items(std::span<const Item> items) {
  base::Json out = base::Json::array();
  for (const Item& item : items) {
    out.push_back(base::Json{{"identifier", item.identifier},
                             {"title", item.title},
                             {"body", item.body},
                             {"trigger", trigger_json(item.trigger)}});
  }
  return base::to_json_text(out);
}

// The caller picks the rule that fits the kind of id. Ids that break it vanish without an error,
// and the limit counts only those kept.
std::vector<std::string> keep_reminder_ids(std::vector<std::string> ids, bool (*rule)(std::string_view)) {
  std::vector<std::string> kept;
  for (std::string& id : ids) {
    if (kept.size() == kMaxReminderIds) break;
    // The rule has to see the id before it is moved away.
    if (rule(id)) kept.push_back(std::move(id));
  }
  return kept;
}

// A wrong shape discards everything, a wrong id only itself: ["rem-a1","x"] gives "rem-a1", while
// ["rem-a1",5] gives an empty list. The caller cannot tell unreadable text from a list without
// reminders.
std::vector<std::string> read_pending_reminders(std::string_view platform_list) {
  auto value = base::parse_json(platform_list);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& element : *value) {
    if (!element.is_string()) return {};
    ids.push_back(element.get<std::string>());
  }
  return keep_reminder_ids(std::move(ids), is_valid_reminder_id);
}

void reminders_setup(std::string_view done, std::string_view hour, std::string_view tomorrow) {
  // The labels of the action buttons, cleaned as a scheduler would take them; this platform has none to
  // keep them.
  for (std::string_view label : {done, hour, tomorrow}) (void)clean_label(label, kMaxActionLabelCharacters);
}

// Three results: an argument error naming "items" when the list cannot be read, success when no
// reminder is left to schedule, and otherwise "failed".
std::expected<void, std::string> reminders_schedule(const base::Json& items) {
  auto read = read_reminder_items(items);
  if (!read) return std::unexpected(state::argument_error("items", "reminders_schedule", read.error()));
  const std::vector<Item> kept = keep_reminder_items(std::move(*read));
  // Covers both an empty list and one whose reminders were all dropped, so the page gets no error
  // for invalid reminders alone.
  if (kept.empty()) return {};
  // The request a scheduler would be handed. Writing it cannot fail (text that is not valid UTF-8 is
  // written with replacement characters), so "bad items" never arises; and this platform has no
  // scheduler to take it.
  (void)write_reminder_items(kept);
  return std::unexpected(std::string("failed"));
}

std::vector<std::string> reminders_pending() {
  // Without a scheduler the platform's list of pending notifications is the empty text.
  return read_pending_reminders("");
}

// Takes the prefixed form, "rem-a1", unlike reminders_clear_delivered, which takes the page's bare
// "a1"; an id in the other form is dropped.
void reminders_cancel(std::vector<std::string> identifiers) {
  // Checked as a scheduler would be given them; none is here to withdraw anything.
  (void)keep_reminder_ids(std::move(identifiers), is_valid_reminder_id);
}

void reminders_clear_delivered(std::vector<std::string> reminder_ids) {
  // Checked as the notification centre would be given them; nothing is ever delivered here.
  (void)keep_reminder_ids(std::move(reminder_ids), is_valid_page_reminder_id);
}

// Hands out each answer once: a second call with nothing added in between returns an empty array,
// not null.
base::Json reminders_take_responses() {
  std::vector<ReminderResponse> taken;
  {
    std::lock_guard lock(responses_mutex);
    // Swapping with an empty vector takes everything in one step, and the inner block releases the
    // lock before the JSON is built. An answer added after that waits for the next call.
    taken.swap(responses);
  }
  base::Json out = base::Json::array();
  for (ReminderResponse& response : taken) {
    out.push_back(
        base::Json{{"identifier", std::move(response.identifier)}, {"action", std::move(response.action)}});
  }
  return out;
}

}  // namespace services
