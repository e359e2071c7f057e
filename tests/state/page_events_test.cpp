#include "state/page_events.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/commands.h"
#include "state/app_state.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/fork_probe.h"

namespace {

TEST(PageEventScript, CarriesTheDetailAsDataThePageParses) {
  struct Case {
    base::Json detail;
    const char* script;
  };
  for (
      const Case& c : std::initializer_list<Case>{
          {{{"type", "menu"}, {"id", "new-chat"}},
           R"(window.dispatchEvent(new CustomEvent('brimla-mac',{detail:JSON.parse("{\"type\":\"menu\",\"id\":\"new-chat\"}")})))"},
          // Quotes and backslashes from outside are escaped twice over: they end neither the JSON text
          // nor the string literal that carries it.
          {{{"type", "menu"}, {"id", "\")}));alert(1);//"}},
           R"(window.dispatchEvent(new CustomEvent('brimla-mac',{detail:JSON.parse("{\"type\":\"menu\",\"id\":\"\\\")}));alert(1);//\"}")})))"},
          // A member named "__proto__" is a plain member of the parsed object, never its prototype.
          {{{"type", "menu"}, {"__proto__", {{"polluted", true}}}},
           R"(window.dispatchEvent(new CustomEvent('brimla-mac',{detail:JSON.parse("{\"type\":\"menu\",\"__proto__\":{\"polluted\":true}}")})))"},
          // Line breaks are escaped; the line separators stay as characters, which a string literal holds.
          {{{"type", "update-ready"}, {"version", "1\n2\u20283"}},
           "window.dispatchEvent(new "
           "CustomEvent('brimla-mac',{detail:JSON.parse(\"{\\\"type\\\":\\\"update-ready\\\","
           "\\\"version\\\":\\\"1\\\\n2\u20283\\\"}\")}))"},
      }) {
    EXPECT_EQ(state::page_event_script(c.detail), c.script) << c.detail.dump();
  }
}

TEST(DispatchPageEvent, DoesNothingBeforeTheApplicationHandleIsRecorded) {
  // In a child started afresh, where set-up never ran.
  EXPECT_EXIT(
      {
        test::require_in_child(state::app_handle() == nullptr, "a handle was recorded");
        state::dispatch_page_event({{"type", "menu"}, {"id", "settings"}});
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DispatchPageEvent, GoesToTheMainWindowOnly) {
  test::FakeApp& app = test::recorded_fake_app();
  test::FakeWindow other("settings");
  app.windows = {&other};
  state::dispatch_page_event({{"type", "menu"}, {"id", "settings"}});
  EXPECT_TRUE(other.scripts.empty());

  test::FakeWindow main("main");
  app.windows = {&other, &main};
  state::dispatch_page_event({{"type", "menu"}, {"id", "settings"}});
  EXPECT_TRUE(other.scripts.empty());
  EXPECT_EQ(main.scripts,
            std::vector<std::string>{state::page_event_script({{"type", "menu"}, {"id", "settings"}})});
}

TEST(Dictation, StartSendsOneUnavailableEventAndAnswersNull) {
  test::FakeApp& app = test::recorded_fake_app();
  test::FakeWindow main("main");
  app.windows = {&main};
  test::TestCall start("dictation_start", R"({"locale":"en-US"})");
  ASSERT_TRUE(shell::invoke_handler(app, start.call));
  EXPECT_EQ(start.answers->now(), test::resolved("null"));
  EXPECT_EQ(main.scripts, std::vector<std::string>{state::page_event_script(
                              {{"type", "dictation"}, {"kind", "unavailable"}, {"text", ""}})});
  main.scripts.clear();
  test::TestCall stop("dictation_stop", "{}");
  ASSERT_TRUE(shell::invoke_handler(app, stop.call));
  EXPECT_EQ(stop.answers->now(), test::resolved("null"));
  EXPECT_TRUE(main.scripts.empty());
}

}  // namespace
