/*
 * Sends one notice through show_notification and looks at what arrives at a fake service on a
 * private session bus. DBUS_SESSION_BUS_ADDRESS picks the bus, so each test sets it for a scope
 * before it calls the platform code. The capabilities given to the fake service decide whether the
 * body is expected as written or escaped.
 */
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include "support/fake_notifications.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

// The body holds the five characters that markup escapes, so one notice serves both the plain and
// the escaped case.
const platform::Notification kNotice{.app_id = "ai.brimla.windows",
                                     .app_name = "Brimla",
                                     .title = "Tom & \"Jerry\" <3 'x'",
                                     .body = "a < b & c > 'd' \"e\""};

TEST(Notifications, NothingAnswersWithoutABusOrWithoutTheService) {
  test::TempDir dir;
  {
    // No socket exists at this path, so connecting fails. The second half of the test has a
    // running bus on which nobody offers the service.
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "nothing-here").string());
    EXPECT_FALSE(platform::notification_service_answers());
    EXPECT_FALSE(platform::show_notification(kNotice));
  }
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address());
  EXPECT_FALSE(platform::notification_service_answers());
  EXPECT_FALSE(platform::show_notification(kNotice));
}

TEST(Notifications, ShowsPlainTextUnderTheApplicationsIdentity) {
  test::TempDir dir;
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  // Without "body-markup" in this list the body must arrive unchanged.
  auto service = test::FakeNotifications::start(bus->address(), dir.path(), "body,actions");
  ASSERT_TRUE(service);
  test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address());

  EXPECT_TRUE(platform::notification_service_answers());
  auto id = platform::show_notification(kNotice);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  auto shown = service->shown();
  ASSERT_EQ(shown.size(), 1u);
  // A replaces_id of 0 asks for a new notification, and an expire_timeout of -1 leaves the
  // duration to the service.
  EXPECT_EQ(shown[0], base::Json::parse(R"({"app_name":"Brimla","replaces_id":0,"app_icon":"",
      "summary":"Tom & \"Jerry\" <3 'x'","body":"a < b & c > 'd' \"e\"","actions":[],
      "hints":{"desktop-entry":"ai.brimla.windows"},"expire_timeout":-1})"));
}

TEST(Notifications, EscapesTheBodyForAServiceThatReadsMarkup) {
  test::TempDir dir;
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  auto service = test::FakeNotifications::start(bus->address(), dir.path(), "body,body-markup");
  ASSERT_TRUE(service);
  test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address());

  ASSERT_TRUE(platform::show_notification(kNotice));
  auto shown = service->shown();
  ASSERT_EQ(shown.size(), 1u);
  // The summary is plain text in every service; only the body is read as markup.
  EXPECT_EQ(shown[0]["summary"], "Tom & \"Jerry\" <3 'x'");
  EXPECT_EQ(shown[0]["body"], "a &lt; b &amp; c &gt; &apos;d&apos; &quot;e&quot;");
}

}  // namespace
