/*
 * Follows reminder data from JSON to the answers of the commands. Items are read, filtered by
 * identifier and trigger range, cut to length and written back, and these stages are tested
 * separately. Reading checks form and integer width, while ranges are judged later, so an hour of
 * 24 reads well and is dropped only when items are kept. The last two tests send commands through
 * the router, where a reading error arrives wrapped in a message that names the argument and the
 * command.
 */
#include "services/reminders.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/commands.h"
#include "support/command_call.h"
#include "support/fake_host.h"

namespace {

using services::Item;
using services::Trigger;

// Dereferences the parse result unchecked, so the text must be valid JSON, even where the test is
// about items that do not read.
base::Json json(std::string_view text) {
  return *base::parse_json(text);
}

// The trigger goes in as raw JSON, so a case can pass an array or an incomplete object. Identifier
// and title are not escaped and must not contain quotes or backslashes. Doubled braces stand for
// single ones in the format string.
std::string item_json(std::string_view identifier,
                      std::string_view trigger = R"({"type":"daily","hour":8,"minute":30})",
                      std::string_view title = "Title") {
  return fmt::format(R"({{"identifier":"{}","title":"{}","body":"Body","trigger":{}}})", identifier, title,
                     trigger);
}

// Sends one command with its raw JSON arguments through the router and blocks until it is
// answered. The expectation fails if the router does not take the call.
std::vector<shell::CommandOutcome> call(std::string name, std::string args) {
  test::TestCall c(std::move(name), std::move(args));
  EXPECT_TRUE(shell::invoke_handler(test::recorded_fake_app(), c.call));
  return c.answers->wait();
}

TEST(Reminders, IdentifierRule) {
  struct Case {
    std::string text;
    bool valid;
  };
  // After the prefix comes at least one ASCII letter, digit or hyphen, and the whole may have 120
  // characters: 4 for "rem-" plus 116 passes, plus 117 does not. The prefix is case-sensitive and
  // must stand at the start.
  const Case cases[] = {
      {"rem-", false},
      {"rem-a", true},
      {"rem-" + std::string(116, 'x'), true},
      {"rem-" + std::string(117, 'x'), false},
      {"rem-abc-123-XYZ", true},
      {"rem-a_b", false},
      {"REM-abc", false},
      {"rem-a.b", false},
      {"rem-a b", false},
      {"rem-\xC3\xA9", false},
      {"xrem-a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(services::is_valid_reminder_id(c.text), c.valid) << c.text;
}

TEST(Reminders, PageReminderIdRule) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Page identifiers have 1 to 64 ASCII letters or digits and no hyphen, so a scheduled identifier
  // such as "rem-abc" does not pass as one.
  const Case cases[] = {
      {std::string(64, 'a'), true},  {"abcXYZ019", true}, {"a", true},        {"", false},
      {std::string(65, 'a'), false}, {"abc-def", false},  {"abc_def", false}, {"rem-abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(services::is_valid_page_reminder_id(c.text), c.valid) << c.text;
}

TEST(Reminders, ReadsItemsAsObjectsOrArraysWithTheTagAnywhere) {
  auto items = services::read_reminder_items(json(R"([
      {"trigger":{"minute":5,"day":31,"type":"date","year":2030,"month":2,"hour":7,"extra":true},
       "body":"B","title":"T","identifier":"rem-1","other":null},
      ["rem-2","T2","B2",{"type":"weekly","weekday":1,"hour":0,"minute":0}],
      ["rem-3","T3","B3",{"type":"monthly","day":28,"hour":23,"minute":59,"weekday":99}]
  ])"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 3u);
  // The trigger's values stand in the order type, year, month, day, weekday, hour, minute.
  // February 31 is kept as given.
  EXPECT_EQ((*items)[0], (Item{"rem-1", "T", "B", {Trigger::Type::date, 2030, 2, 31, 0, 7, 5}}));
  EXPECT_EQ((*items)[1], (Item{"rem-2", "T2", "B2", {Trigger::Type::weekly, 0, 0, 0, 1, 0, 0}}));
  // The input also had "weekday":99, but fields that the type does not use are ignored and stay 0.
  EXPECT_EQ((*items)[2], (Item{"rem-3", "T3", "B3", {Trigger::Type::monthly, 0, 0, 28, 0, 23, 59}}));
}

TEST(Reminders, ItemsThatDoNotReadFailWithTheReadersText) {
  struct Case {
    std::string items;
    std::string error;
  };
  // An item may be an array, but its trigger may not. For the integers, the error depends on what
  // is wrong: -1 and 4294967296, one past the u32 maximum, are bad values, while 1.5 is a bad
  // type. The year is signed, so its first refused value is 2147483648, one past the i32 maximum.
  const Case cases[] = {
      {R"({"identifier":"rem-1"})", "invalid type: map, expected a sequence"},
      {R"([{"identifier":"rem-1","title":"T","body":"B"}])", "missing field `trigger`"},
      {R"([{"identifier":5,"title":"T","body":"B","trigger":{}}])",
       "invalid type: integer `5`, expected a string"},
      {R"([["rem-1","T","B"]])", "invalid length 3, expected struct Item with 4 elements"},
      {R"(["rem-1"])", "invalid type: string \"rem-1\", expected struct Item"},
      {"[" + item_json("rem-1", R"({"hour":1,"minute":1})") + "]", "missing field `type`"},
      {"[" + item_json("rem-1", R"({"type":"hourly","minute":1})") + "]",
       "unknown variant `hourly`, expected one of `date`, `daily`, `weekly`, `monthly`"},
      {"[" + item_json("rem-1", R"({"type":"weekly","hour":1,"minute":1})") + "]", "missing field `weekday`"},
      {"[" + item_json("rem-1", R"({"type":"daily","hour":-1,"minute":1})") + "]",
       "invalid value: integer `-1`, expected u32"},
      {"[" + item_json("rem-1", R"({"type":"daily","hour":1.5,"minute":1})") + "]",
       "invalid type: floating point `1.5`, expected u32"},
      {"[" + item_json("rem-1", R"({"type":"daily","hour":4294967296,"minute":1})") + "]",
       "invalid value: integer `4294967296`, expected u32"},
      {"[" +
           item_json("rem-1", R"({"type":"date","year":2147483648,"month":1,"day":1,"hour":1,"minute":1})") +
           "]",
       "invalid value: integer `2147483648`, expected i32"},
      {"[" + item_json("rem-1", R"({"type":"daily","hour":1,"hour":2,"minute":1})") + "]",
       "duplicate field `hour`"},
      {"[" + item_json("rem-1", R"(["daily",1,1])") + "]",
       "invalid type: sequence, expected internally tagged enum Trigger"},
  };
  for (const Case& c : cases) {
    auto items = services::read_reminder_items(json(c.items));
    // error() may be called only on a failed result, so the test stops here if the items were read
    // after all.
    ASSERT_FALSE(items) << c.items;
    EXPECT_EQ(items.error(), c.error) << c.items;
  }
}

TEST(Reminders, TriggerRanges) {
  struct Case {
    std::string trigger;
    bool valid;
  };
  // Puts the numbers in unchecked, so that a case can go past either end of a range.
  const auto date = [](int year, int month, int day, int hour, int minute) {
    return fmt::format(R"({{"type":"date","year":{},"month":{},"day":{},"hour":{},"minute":{}}})", year,
                       month, day, hour, minute);
  };
  // The rows sit on both sides of each limit: years 2024 to 2100, months 1 to 12, days 1 to 31,
  // hours to 23, minutes to 59 and weekdays 1 to 7. A monthly day stops at 28, which exists in
  // every month, so 29 is refused there although a date may have it.
  const Case cases[] = {
      {date(2030, 2, 31, 12, 0), true},  // the day is not checked against the month
      {date(2024, 1, 1, 0, 0), true},
      {date(2100, 12, 31, 23, 59), true},
      {date(2023, 6, 1, 12, 0), false},
      {date(2101, 6, 1, 12, 0), false},
      {date(-5, 6, 1, 12, 0), false},
      {date(2030, 0, 1, 12, 0), false},
      {date(2030, 13, 1, 12, 0), false},
      {date(2030, 6, 0, 12, 0), false},
      {date(2030, 6, 32, 12, 0), false},
      {date(2030, 6, 1, 24, 0), false},
      {date(2030, 6, 1, 12, 60), false},
      {R"({"type":"daily","hour":23,"minute":59})", true},
      {R"({"type":"daily","hour":24,"minute":0})", false},
      {R"({"type":"weekly","weekday":7,"hour":0,"minute":0})", true},
      {R"({"type":"weekly","weekday":0,"hour":0,"minute":0})", false},
      {R"({"type":"weekly","weekday":8,"hour":0,"minute":0})", false},
      {R"({"type":"monthly","day":28,"hour":0,"minute":0})", true},
      {R"({"type":"monthly","day":29,"hour":0,"minute":0})", false},
      {R"({"type":"monthly","day":0,"hour":0,"minute":0})", false},
  };
  for (const Case& c : cases) {
    auto items = services::read_reminder_items(json("[" + item_json("rem-1", c.trigger) + "]"));
    // Rows marked invalid must read as well; otherwise the range check would not be what refuses
    // them.
    ASSERT_TRUE(items) << c.trigger << ": " << items.error();
    EXPECT_EQ(services::trigger_in_range(items->front().trigger), c.valid) << c.trigger;
  }
}

TEST(Reminders, KeepsTheFirst64ValidItemsInOrderWithCleanedTexts) {
  std::vector<Item> items;
  const Trigger daily{Trigger::Type::daily, 0, 0, 0, 0, 9, 0};
  // The first two items are invalid, one for its underscore and one for hour 24. They lead the
  // list to show that dropped items take no place in the 64.
  items.push_back({"rem-bad_id", "x", "x", daily});
  items.push_back({"rem-late", "x", "x", {Trigger::Type::daily, 0, 0, 0, 0, 24, 0}});
  // Without the line feed and the tab, "Lineonetab" has 10 characters, so 110 of the 200 that
  // follow fit into the 120.
  items.push_back({"rem-first", "Line\none\ttab" + std::string(200, 'a'), std::string(200, 'b'), daily});
  for (int i = 0; i < 69; ++i) items.push_back({fmt::format("rem-{}", i), "t", "b", daily});

  auto kept = services::keep_reminder_items(items);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept[0].identifier, "rem-first");
  // Control characters go before the cut: the 120 characters are all visible ones.
  EXPECT_EQ(kept[0].title, "Lineonetab" + std::string(110, 'a'));
  EXPECT_EQ(kept[0].body, std::string(120, 'b'));
  EXPECT_EQ(kept[0].trigger, daily);
  EXPECT_EQ(kept[1].identifier, "rem-0");
  // There are 70 valid items. "rem-first" takes place 0 and "rem-0" to "rem-62" fill places 1 to
  // 63, so the last six are cut off.
  EXPECT_EQ(kept[63].identifier, "rem-62");
}

TEST(Reminders, KeptItemsAreWrittenTagFirstInTheFormTheyAreRead) {
  // The daily item carries a year, month, day and weekday that its type does not use; none of them
  // may appear in the output.
  const std::vector<Item> items{
      {"rem-a", "T \"1\"", "B", {Trigger::Type::date, 2030, 2, 31, 9, 7, 5}},
      {"rem-b", "T", "", {Trigger::Type::daily, 2030, 2, 3, 4, 23, 59}},
      {"rem-c", "T", "B", {Trigger::Type::weekly, 0, 0, 0, 1, 0, 0}},
      {"rem-d", "T", "B", {Trigger::Type::monthly, 0, 0, 28, 0, 12, 30}},
  };
  const std::string written = services::write_reminder_items(items);
  // Only the fields of each trigger's type, in its table's order, after "type".
  EXPECT_EQ(
      written,
      R"([{"identifier":"rem-a","title":"T \"1\"","body":"B","trigger":)"
      R"({"type":"date","year":2030,"month":2,"day":31,"hour":7,"minute":5}},)"
      R"({"identifier":"rem-b","title":"T","body":"","trigger":{"type":"daily","hour":23,"minute":59}},)"
      R"({"identifier":"rem-c","title":"T","body":"B","trigger":)"
      R"({"type":"weekly","weekday":1,"hour":0,"minute":0}},)"
      R"({"identifier":"rem-d","title":"T","body":"B","trigger":)"
      R"({"type":"monthly","day":28,"hour":12,"minute":30}}])");
  auto read_back = services::read_reminder_items(json(written));
  ASSERT_TRUE(read_back) << read_back.error();
  // The texts are compared instead of the items because the unused fields of the daily trigger are
  // lost in writing: its year 2030 comes back as 0.
  EXPECT_EQ(services::write_reminder_items(*read_back), written);
  EXPECT_EQ(services::write_reminder_items({}), "[]");
}

TEST(Reminders, KeepsValidIdsUpTo256) {
  // Two refused identifiers come first and do not count towards the limit, so the 256 kept run
  // from "rem-0" to "rem-255".
  std::vector<std::string> ids{"rem-", "bad"};
  for (int i = 0; i < 300; ++i) ids.push_back(fmt::format("rem-{}", i));
  // The rule is passed in as a function, so the limit does not depend on one kind of identifier.
  auto kept = services::keep_reminder_ids(ids, services::is_valid_reminder_id);
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.front(), "rem-0");
  EXPECT_EQ(kept.back(), "rem-255");

  // Unreadable text gives an empty list, not an error. One element that is no string spoils the
  // whole list, while a string that breaks the identifier rule loses only its own place.
  EXPECT_EQ(services::read_pending_reminders(""), std::vector<std::string>{});
  EXPECT_EQ(services::read_pending_reminders("{}"), std::vector<std::string>{});
  EXPECT_EQ(services::read_pending_reminders(R"(["rem-a",5])"), std::vector<std::string>{});
  EXPECT_EQ(services::read_pending_reminders(R"(["rem-a","x","rem-b-2"])"),
            (std::vector<std::string>{"rem-a", "rem-b-2"}));
}

TEST(Reminders, ScheduleFailsOnceSomethingValidIsAsked) {
  const std::string valid = item_json("rem-ok");
  const std::string bad_id = item_json("rem-no_good");
  // Hour 25 reads as a number and fails only the range check, so this item is dropped quietly
  // instead of causing an argument error.
  const std::string bad_time = item_json("rem-x", R"({"type":"daily","hour":25,"minute":0})");
  struct Case {
    std::string items;
    std::vector<shell::CommandOutcome> answer;
  };
  // Filtering comes before the attempt to schedule. With nothing left to schedule the answer is
  // null, and a single valid item among bad ones is enough for "failed". Items that do not read
  // are rejected before filtering starts.
  const Case cases[] = {
      {"[]", test::resolved("null")},
      {"[" + bad_id + "," + bad_time + "]", test::resolved("null")},
      {"[" + bad_id + "," + valid + "," + bad_time + "]", test::rejected("failed")},
      {R"([{"identifier":"rem-1"}])",
       test::rejected("invalid args `items` for command `reminders_schedule`: missing field `title`")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("reminders_schedule", R"({"items":)" + c.items + "}"), c.answer) << c.items;
  }
  // A missing argument has its own wording, unlike a field missing inside an item.
  EXPECT_EQ(call("reminders_schedule", "{}"),
            test::rejected("invalid args `items` for command `reminders_schedule`: "
                           "command reminders_schedule missing required key items"));
}

TEST(Reminders, TheOtherCommandsAnswerAsAPlatformWithoutAScheduler) {
  const std::string long_label(100, 'L');
  struct Case {
    std::string name;
    std::string args;
    std::vector<shell::CommandOutcome> answer;
  };
  // An identifier or label that breaks a rule does not make these commands fail, but an argument
  // of the wrong JSON type does. Taking the responses is called twice to show that a repeated call
  // gives the same empty list.
  const Case cases[] = {
      {"reminders_setup", fmt::format(R"({{"done":"{0}","hour":"{0}","tomorrow":"{0}"}})", long_label),
       test::resolved("null")},
      {"reminders_setup", R"({"done":"d","hour":"h"})",
       test::rejected("invalid args `tomorrow` for command `reminders_setup`: "
                      "command reminders_setup missing required key tomorrow")},
      {"reminders_pending", "{}", test::resolved("[]")},
      {"reminders_take_responses", "{}", test::resolved("[]")},
      {"reminders_take_responses", "{}", test::resolved("[]")},
      {"reminders_cancel", R"({"identifiers":["rem-a","bad"]})", test::resolved("null")},
      {"reminders_cancel", R"({"identifiers":"rem-a"})",
       test::rejected("invalid args `identifiers` for command `reminders_cancel`: "
                      "invalid type: string \"rem-a\", expected a sequence")},
      {"reminders_clear_delivered",
       fmt::format(R"({{"reminderIds":["{}","{}","a-b"]}})", std::string(64, 'a'), std::string(65, 'a')),
       test::resolved("null")},
      {"reminders_clear_delivered", R"({"reminderIds":[1]})",
       test::rejected("invalid args `reminderIds` for command `reminders_clear_delivered`: "
                      "invalid type: integer `1`, expected a string")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

}  // namespace
