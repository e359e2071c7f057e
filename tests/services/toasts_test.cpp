#include "services/native/toasts.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/commands.h"
#include "state/app_state.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/fake_notifications.h"
#include "support/fork_probe.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

TEST(ToastText, CutsTo120CharactersThenDropsControlCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The cut counts characters, not bytes: the euro sign takes three bytes but one place, which
  // leaves room for 119 of the 125 letters. In the row with 119 letters the line feed is the 120th
  // character, so "xyz" is cut before the line feed is dropped, and the result stays at 119.
  // Markup characters pass unchanged.
  const Case cases[] = {
      {std::string(130, 't'), std::string(120, 't')},
      {"words\non\tboth sides", "wordsonboth sides"},
      {"\n\t\r\x1F\x7F", ""},
      // Control characters count towards the 120 before they are dropped.
      {std::string(119, 'a') + "\nxyz", std::string(119, 'a')},
      {"\xE2\x82\xAC" + std::string(125, 'e'), "\xE2\x82\xAC" + std::string(119, 'e')},
      {"& < > \" '", "& < > \" '"},
  };
  for (const Case& c : cases) EXPECT_EQ(services::toast_text(c.text), c.shown) << c.text;
}

// A private bus with the stand-in notification service, made this process's session bus.
class Toasts : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = test::SessionBus::start(dir_.path());
    ASSERT_TRUE(bus_);
    // Set before the test body runs, so that the code under test connects to the private bus and
    // not to the desktop's own.
    env_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  void start_service() {
    service_ = test::FakeNotifications::start(bus_->address(), dir_.path());
    ASSERT_TRUE(service_);
  }

  // Members are destroyed in reverse order: the service ends first, then the variable goes, then
  // the bus, and the folder that both were started in goes last.
  test::TempDir dir_;
  std::unique_ptr<test::SessionBus> bus_;
  std::unique_ptr<test::ScopedEnv> env_;
  std::unique_ptr<test::FakeNotifications> service_;
};

TEST_F(Toasts, SkippedOnlyWhileTheMainWindowHasTheFocus) {
  start_service();
  test::FakeApp& app = test::recorded_fake_app();
  test::FakeWindow main("main");
  test::FakeWindow other("other");
  // The other window keeps the focus in all cases, which shows that only the focus of "main" can
  // cause a skip.
  other.focused = true;

  struct Case {
    std::vector<test::FakeWindow*> windows;
    std::optional<bool> main_focused;
    bool shown;
  };
  // A missing value for the focus counts as not focused, so the toast is shown. In the last row
  // "main" is second in the list and must still be found.
  const Case cases[] = {
      {{&main}, true, false},         {{&main}, false, true},   {{&main}, std::nullopt, true},
      {{&other}, std::nullopt, true}, {{}, std::nullopt, true}, {{&other, &main}, true, false},
  };
  std::vector<std::string> expected;
  int n = 0;
  for (const Case& c : cases) {
    app.windows = c.windows;
    main.focused = c.main_focused;
    // The number makes the titles distinct, so the final comparison tells which toasts came
    // through: 1 to 4 are expected, 0 and 5 are skipped.
    const std::string title = "toast " + std::to_string(n++);
    EXPECT_EQ(services::notify(title, "body"), c.shown) << title;
    if (c.shown) expected.push_back(title);
  }
  // Toasts reach the service in the order of the calls: a skipped one would stand among them.
  auto shown = service_->wait_for(expected.size());
  std::vector<std::string> titles;
  for (const auto& notice : shown) titles.push_back(notice["summary"]);
  EXPECT_EQ(titles, expected);
}

TEST_F(Toasts, ShowsTheCleanedTextsThroughTheRouter) {
  start_service();
  test::FakeApp& app = test::recorded_fake_app();
  // The JSON escapes decode to a tab and a line feed. These are removed without a space in their
  // place, which joins "Review" and "finished".
  test::TestCall call("notify", R"({"title":"Done\t& dusted","body":"Review\nfinished <ok>"})");
  ASSERT_TRUE(shell::invoke_handler(app, call.call));
  // Uses now() instead of wait(): the command has answered by the time the handler returns.
  EXPECT_EQ(call.answers->now(), test::resolved("true"));
  auto shown = service_->wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["app_name"], "Brimla");
  EXPECT_EQ(shown[0]["hints"]["desktop-entry"], "ai.brimla.windows");
  EXPECT_EQ(shown[0]["summary"], "Done& dusted");
  EXPECT_EQ(shown[0]["body"], "Reviewfinished <ok>");

  test::TestCall missing("notify", R"({"title":"t"})");
  ASSERT_TRUE(shell::invoke_handler(app, missing.call));
  EXPECT_EQ(missing.answers->now(), test::rejected("invalid args `body` for command `notify`: "
                                                   "command notify missing required key body"));
}

TEST_F(Toasts, PermissionFollowsWhetherTheServiceAnswers) {
  EXPECT_EQ(test::run_task(services::notify_status()), "denied");
  EXPECT_FALSE(test::run_task(services::notify_permission()));
  // No service to show it: the page is still told that the toast was not skipped.
  test::recorded_fake_app();
  EXPECT_TRUE(services::notify("t", "b"));

  start_service();
  // The same process was told "denied" a moment ago, so the answer must be asked for afresh and
  // not remembered.
  EXPECT_EQ(test::run_task(services::notify_status()), "granted");
  EXPECT_TRUE(test::run_task(services::notify_permission()));
  test::TestCall status("notify_status", "{}");
  ASSERT_TRUE(shell::invoke_handler(test::recorded_fake_app(), status.call));
  EXPECT_EQ(status.answers->wait(), test::resolved(R"("granted")"));
}

TEST(ToastsBeforeSetUp, AreShownWithoutAFocusQuery) {
  // In a child started afresh, where no application handle was recorded. The child ends its bus and
  // service itself before it exits.
  EXPECT_EXIT(
      {
        const char* failure = [] {
          if (state::app_handle() != nullptr) return "a handle was recorded";
          test::TempDir dir;
          auto bus = test::SessionBus::start(dir.path());
          if (!bus) return "no bus";
          auto service = test::FakeNotifications::start(bus->address(), dir.path());
          if (!service) return "no service";
          test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address());
          if (!services::notify("early", "b")) return "skipped";
          if (service->wait_for(1).size() != 1) return "not shown";
          return "";
        }();
        test::require_in_child(failure[0] == '\0', failure);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
