#include "shell/command_router.h"

#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/access_grants.h"
#include "shell/commands.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/isolated_user.h"

namespace {

using namespace std::chrono_literals;

using Call = test::TestCall;

// Stand-ins with the argument lists of real commands; each body writes down what it was given.
std::string given;

// Writes a missing value as "none", which keeps it apart from a given false.
std::string show(const std::optional<bool>& v) {
  return v ? (*v ? "true" : "false") : "none";
}
std::string show(const std::optional<std::string>& v) {
  return v ? *v : "none";
}

// Each reader after the body feeds the parameter at the same position, so the readers must follow
// the order of the body's parameters. The table is built once, on first use, and shared by the
// tests. Its entries are not in name order, and lookup must find them all the same.
const shell::CommandTable& stand_ins() {
  using namespace shell;
  static const CommandTable table({
      inline_command(
          "vault_set_lock",
          [](bool on, std::string_view reason) { given = fmt::format("{} {}", on, reason); }, Bool{"on"},
          Text{"reason"}),
      inline_command(
          "session_access_token",
          [](std::optional<bool> force) -> std::expected<void, std::string> {
            // The value is recorded before the body fails, so a row can tell a body that ran and
            // failed from an argument that was refused before it.
            given = show(force);
            return std::unexpected(std::string("signed_out"));
          },
          OptionalBool{"force"}),
      inline_command(
          "microsoft_list",
          [](std::optional<std::string> folder, std::optional<std::string> query) {
            given = show(folder) + " " + show(query);
          },
          OptionalText{"folderId"}, OptionalText{"query"}),
      inline_command(
          "reminders_cancel",
          [](const std::vector<std::string>& ids) { given = fmt::format("{}", fmt::join(ids, ",")); },
          TextList{"identifiers"}),
      inline_command(
          "app_set_settings", [](const base::Json& patch) { given = base::to_json_text(patch); },
          JsonValue{"patch"}),
      inline_command(
          "vault_seal",
          [](std::string_view plain, std::string_view label) { given = fmt::format("{}|{}", plain, label); },
          TextView{"plain"}, TextView{"label"}),
  });
  return table;
}

TEST(CommandArguments, AreReadInOrderAndTheFirstFailureEndsTheCallUnrun) {
  test::FakeApp app;
  struct Case {
    const char* command;
    const char* args;
    shell::CommandOutcome answer;
    // Compared with what the body recorded; the answer alone would not show that a refused call
    // left the body unrun.
    const char* given;  // what the body saw; nullptr when it must not run
  };
  // A body that returns nothing still answers, with the JSON text null.
  const shell::CommandOutcome null{true, "null"};
  auto error = [](std::string text) { return shell::CommandOutcome{false, std::move(text)}; };
  // In the row with reason 5 and on "yes" both values are wrong and reason comes first in the
  // text, yet `on` is reported, because the table reads it first. A doubled key is an error where
  // an argument is read, but the doubled zoom inside patch passes through untouched, in its order.
  // An empty argument text counts as an empty object.
  for (const Case& c : std::initializer_list<Case>{
           {"vault_set_lock", R"({"on":true,"reason":"lock"})", null, "true lock"},
           {"vault_set_lock", R"({"reason":"lock"})",
            error("invalid args `on` for command `vault_set_lock`: command vault_set_lock missing required "
                  "key on"),
            nullptr},
           // The first argument in the table's order is the one reported.
           {"vault_set_lock", R"({})",
            error("invalid args `on` for command `vault_set_lock`: command vault_set_lock missing required "
                  "key on"),
            nullptr},
           {"vault_set_lock", R"({"reason":5,"on":"yes"})",
            error("invalid args `on` for command `vault_set_lock`: invalid type: string \"yes\", expected a "
                  "boolean"),
            nullptr},
           {"vault_set_lock", R"({"on":false,"reason":null})",
            error(
                "invalid args `reason` for command `vault_set_lock`: invalid type: null, expected a string"),
            nullptr},
           {"vault_set_lock", R"({"on":null,"reason":"x"})",
            error("invalid args `on` for command `vault_set_lock`: invalid type: null, expected a boolean"),
            nullptr},
           {"vault_set_lock", R"({"on":true,"on":false,"reason":"x"})",
            error("invalid args `on` for command `vault_set_lock`: duplicate field `on`"), nullptr},
           // Optional: absent and null both mean not given; keys nobody reads are ignored.
           {"session_access_token", R"({})", error("signed_out"), "none"},
           {"session_access_token", "", error("signed_out"), "none"},
           {"session_access_token", R"({"force":null})", error("signed_out"), "none"},
           {"session_access_token", R"({"force":true,"other":[1]})", error("signed_out"), "true"},
           {"session_access_token", R"({"force":false})", error("signed_out"), "false"},
           {"session_access_token", R"({"force":"true"})",
            error("invalid args `force` for command `session_access_token`: invalid type: string \"true\", "
                  "expected a boolean"),
            nullptr},
           {"session_access_token", R"({"force":1})",
            error("invalid args `force` for command `session_access_token`: invalid type: integer `1`, "
                  "expected a "
                  "boolean"),
            nullptr},
           {"microsoft_list", R"({"query":"q"})", null, "none q"},
           {"microsoft_list", R"({"folderId":null,"query":7})",
            error("invalid args `query` for command `microsoft_list`: invalid type: integer `7`, expected a "
                  "string"),
            nullptr},
           {"reminders_cancel", R"({"identifiers":["a","b"]})", null, "a,b"},
           {"reminders_cancel", R"({"identifiers":[]})", null, ""},
           {"reminders_cancel", R"({"identifiers":"a"})",
            error("invalid args `identifiers` for command `reminders_cancel`: invalid type: string \"a\", "
                  "expected "
                  "a sequence"),
            nullptr},
           {"reminders_cancel", R"({"identifiers":["a",1]})",
            error("invalid args `identifiers` for command `reminders_cancel`: invalid type: integer `1`, "
                  "expected "
                  "a string"),
            nullptr},
           // A record reaches its own reader as it came, null included.
           {"app_set_settings", R"({"patch":{"zoom":1.5,"zoom":2}})", null, R"({"zoom":1.5,"zoom":2})"},
           {"app_set_settings", R"({"patch":null})", null, "null"},
           {"app_set_settings", R"({})",
            error("invalid args `patch` for command `app_set_settings`: command app_set_settings missing "
                  "required "
                  "key patch"),
            nullptr},
           // A text read in place reads, and fails, as a copied one does.
           {"vault_seal", R"({"label":"l","plain":"a\u00fc\n"})", null, "a\xC3\xBC\n|l"},
           {"vault_seal", R"({"plain":"p"})",
            error("invalid args `label` for command `vault_seal`: command vault_seal missing required key "
                  "label"),
            nullptr},
           {"vault_seal", R"({"plain":["p"],"label":"l"})",
            error("invalid args `plain` for command `vault_seal`: invalid type: sequence, expected a string"),
            nullptr},
           {"vault_seal", R"({"plain":"p","plain":"q","label":"l"})",
            error("invalid args `plain` for command `vault_seal`: duplicate field `plain`"), nullptr},
       }) {
    // The marker is set anew for every row. An empty string would not do, since the row with an
    // empty identifier list rightly records one.
    given = "(not run)";
    Call call(c.command, c.args);
    // True means that the table knows the command, not that it succeeded: a call with refused
    // arguments is still routed and answered.
    ASSERT_TRUE(stand_ins().route(app, call.call)) << c.command;
    // The whole list of answers is compared, so a second answer fails as surely as a wrong one.
    EXPECT_EQ(call.answers->now(), (std::vector<shell::CommandOutcome>{c.answer}))
        << c.command << " " << c.args;
    EXPECT_EQ(given, c.given != nullptr ? c.given : "(not run)") << c.command << " " << c.args;
  }
}

// The chosen command has a single optional argument, so the shape of the body is the only thing
// that can be refused here.
TEST(CommandArguments, ABodyThatIsNotOneJsonObjectIsRefusedForEveryCommand) {
  test::FakeApp app;
  using namespace std::string_view_literals;
  // The literals carry their length, which keeps the zero byte and the text after it in the last
  // sample; a plain C string would end there and look like a valid object. A byte order mark and a
  // second object are refused as well.
  for (std::string_view args : {"[]"sv, "null"sv, "\"x\""sv, "5"sv, "{"sv, "{} {}"sv, "\xEF\xBB\xBF{}"sv,
                                "{\"x\":1}\0garbage"sv}) {
    given = "(not run)";
    Call call("session_access_token", std::string(args));
    ASSERT_TRUE(stand_ins().route(app, call.call));
    auto answers = call.answers->now();
    // Stops here unless there is exactly one answer, because the next lines read the first
    // element.
    ASSERT_EQ(answers.size(), 1u) << args;
    EXPECT_FALSE(answers[0].ok) << args;
    // Only the beginning is fixed, and unlike the errors for a single argument it names no
    // argument. What follows may be the parser's own wording.
    EXPECT_TRUE(answers[0].payload.starts_with("invalid args for command `session_access_token`: "))
        << answers[0].payload;
    EXPECT_EQ(given, "(not run)") << args;
  }
}

TEST(CommandTable, MatchesNamesExactlyAndLeavesUnknownOnesToTheHost) {
  test::FakeApp app;
  // Near misses by case, trailing space and prefix, plus names that sort before and after every
  // entry, so a lookup that runs off either end would show.
  for (const char* name : {"Vault_Set_Lock", "vault_set_lock ", "vault_set", "", "zzz"}) {
    Call call(name, "{}");
    EXPECT_FALSE(stand_ins().route(app, call.call)) << name;
    EXPECT_TRUE(call.answers->now().empty()) << name;
    // The responder must be left unused, because whoever handles the unknown name next still has
    // to answer through it.
    EXPECT_FALSE(call.call.responder.answered()) << name;
  }
}

TEST(CommandAnswers, AreWrittenAsJsonOfTheBodysType) {
  using namespace shell;
  test::FakeApp app;
  // One command for each kind of result. An expected value is unwrapped and written like its inner
  // type, an empty optional becomes null, and an error goes out as plain text: the failed row
  // answers locked without quotes, while the text row gets quotes and escapes. The json_text form
  // hands over a string that is already JSON, which would otherwise be quoted a second time.
  const CommandTable table({
      inline_command("null", [] {}),
      inline_command("bool", [] { return false; }),
      inline_command("text", [] { return std::string("a\"b\\c\n"); }),
      inline_command("record",
                     [] {
                       // The members come out as z, then a: the order of insertion is kept, not
                       // sorted.
                       return base::Json{{"z", 1}, {"a", nullptr}};
                     }),
      inline_command<AnswerForm::json_text>("written",
                                            [] { return std::string(R"({"lockEnabled":false})"); }),
      inline_command("texts",
                     [] {
                       return std::vector<std::string>{"x", "y"};
                     }),
      inline_command("nothing", [] { return std::optional<std::string>(); }),
      inline_command("expected", [] { return std::expected<std::string, std::string>("zqs1.x"); }),
      inline_command("failed", [] { return std::expected<bool, std::string>(std::unexpected("locked")); }),
      inline_command(
          "window", [](host::Window* w) { return w != nullptr ? w->label() : std::string("none"); },
          CallingWindow{}),
  });
  test::FakeWindow main("main");
  // The last row expects this window's label, so the window has to be listed before the call is
  // routed.
  app.windows = {&main};
  struct Case {
    const char* command;
    CommandOutcome answer;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"null", {true, "null"}},
           {"bool", {true, "false"}},
           {"text", {true, R"("a\"b\\c\n")"}},
           {"record", {true, R"({"z":1,"a":null})"}},
           {"written", {true, R"({"lockEnabled":false})"}},
           {"texts", {true, R"(["x","y"])"}},
           {"nothing", {true, "null"}},
           {"expected", {true, R"("zqs1.x")"}},
           {"failed", {false, "locked"}},
           {"window", {true, R"("main")"}},
       }) {
    Call call(c.command, "{}");
    ASSERT_TRUE(table.route(app, call.call)) << c.command;
    EXPECT_EQ(call.answers->now(), (std::vector<CommandOutcome>{c.answer})) << c.command;
  }
}

// A body that awaits a blocking job before it looks at its argument: the argument must still be there,
// also when it is a view into the call's object.
asio::awaitable<std::expected<std::string, std::string>> echo_later(std::string_view text) {
  std::string seen = co_await base::run_blocking([] { return std::string("blocking job done"); });
  // Looks at the text only after the wait, which is when a text released too early would show.
  if (text.empty()) co_return std::unexpected(std::string("empty"));
  co_return std::string(text) + " after " + seen;
}

TEST(TaskCommands, AnswerOnceFromTheRunTimeAfterTheRouterHasReturned) {
  using namespace shell;
  test::FakeApp app;
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the command's body, which a plain future cannot.
  std::shared_future<void> released = release->get_future().share();
  auto caller = std::this_thread::get_id();
  // Atomic because the body writes it on one thread and the test reads it on another.
  std::atomic<bool> ran_elsewhere{false};
  const CommandTable table({
      task_command("echo", echo_later, Text{"text"}),
      task_command("echo_in_place", echo_later, TextView{"text"}),
      task_command(
          "plain",
          [released, caller, &ran_elsewhere](bool wait) -> std::expected<bool, std::string> {
            // Recorded before the wait and before the answer, so the value is settled once the
            // test has received that answer.
            ran_elsewhere = std::this_thread::get_id() != caller;
            if (wait) released.wait();
            return true;
          },
          Bool{"wait"}),
  });

  // If route ran the body itself, it would never return: the body waits for a release that comes
  // only after route is back.
  Call waiting("plain", R"({"wait":true})");
  ASSERT_TRUE(table.route(app, waiting.call));
  // The router returned while the body still waits; the call is not answered yet.
  EXPECT_TRUE(waiting.answers->now().empty());
  release->set_value();
  EXPECT_EQ(waiting.answers->wait(), test::resolved("true"));
  EXPECT_TRUE(ran_elsewhere);

  // The same body is used with a copied text and with a view into the call's object; both must
  // give the same answer after the blocking job.
  for (const char* name : {"echo", "echo_in_place"}) {
    Call echo(name, R"({"text":"hello"})");
    ASSERT_TRUE(table.route(app, echo.call));
    EXPECT_EQ(echo.answers->wait(), test::resolved(R"("hello after blocking job done")")) << name;
  }

  // A task command refuses bad arguments with the same message as an inline one. The test waits
  // for the answer and does not assume that it is there when route returns.
  Call bad("echo", R"({"text":false})");
  ASSERT_TRUE(table.route(app, bad.call));
  EXPECT_EQ(bad.answers->wait(),
            test::rejected(
                "invalid args `text` for command `echo`: invalid type: boolean `false`, expected a string"));

  // Two calls of one command run side by side: each waits until both have started.
  auto all_started = std::make_shared<std::latch>(2);
  const CommandTable side_by_side({task_command("meet", [all_started] {
    all_started->arrive_and_wait();
    return true;
  })});
  std::vector<Call> calls;
  // All calls are built before the first is routed, because growing the vector can move its
  // elements.
  for (int i = 0; i < 2; ++i) calls.emplace_back("meet", "{}");
  for (auto& call : calls) ASSERT_TRUE(side_by_side.route(app, call.call));
  for (auto& call : calls) EXPECT_EQ(call.answers->wait(), test::resolved("true"));
  // Each answer came once: nothing was delivered later, by a dropped responder or a second path.
  std::this_thread::sleep_for(50ms);
  // The pause before this gives a late second answer time to arrive; wait alone would not notice
  // one.
  for (auto& call : calls) EXPECT_EQ(call.answers->now().size(), 1u);
}

// No device session can exist here: the real table answers the four session commands with their fixed
// outcomes, and none of them leaves a file behind.
TEST(SessionCommands, AnswerTheirFixedOutcomesThroughTheRouter) {
  // Comes first, so that the commands work on this user's folders and not on those of the person
  // running the tests.
  test::IsolatedUser user;
  test::FakeApp& app = test::recorded_fake_app();
  struct Case {
    const char* name;
    const char* args;
    std::vector<shell::CommandOutcome> answers;
  };
  // Signing out twice is deliberate input: without a session it succeeds each time. A token
  // request is refused with or without force.
  for (const auto& c : std::initializer_list<Case>{
           {"session_status", "{}", test::resolved(R"({"signedIn":false,"account":""})")},
           {"session_sign_in", "{}", test::rejected("sign-in failed")},
           {"session_sign_out", "{}", test::resolved("null")},
           {"session_sign_out", "{}", test::resolved("null")},
           {"session_access_token", R"({"force":true})", test::rejected("signed_out")},
           {"session_access_token", "{}", test::rejected("signed_out")}}) {
    Call call(c.name, c.args);
    ASSERT_TRUE(shell::command_table().route(app, call.call)) << c.name;
    // Waiting suits both kinds of command, so the test need not know which of them answer inline.
    EXPECT_EQ(call.answers->wait(), c.answers) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(user.local_app_data() / "ai.brimla.windows" / "store"));
}

// Checks one direction only: each served command must be granted, but a granted name that the
// table does not serve, such as an event operation, is not reported here.
TEST(CommandTable, ServesOnlyGrantedCommandsEachOnce) {
  auto names = shell::command_table().names();
  ASSERT_FALSE(names.empty());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(shell::is_granted(names[i])) << names[i];
    // Compares neighbours, so a doubled name shows when its two entries stand side by side, as
    // they do in a sorted list.
    if (i > 0) {
      EXPECT_NE(names[i - 1], names[i]);
    }
  }
}

}  // namespace
