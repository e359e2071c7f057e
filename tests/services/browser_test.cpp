/*
 * Launches URLs through the browser functions and checks what a recording handler received:
 * arguments, session, streams, descriptors, and the address a private page forwards to. The
 * recorder's waits take the number of launches expected since the start of the test, not since the
 * last wait. The open functions check and serialise a URL first, while the launch functions take
 * it as it is; the private ones hand the handler a local page in place of the URL.
 */
#include "services/browser.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/isolated_user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/url_launches.h"

namespace {

namespace fs = std::filesystem;

TEST(OpenInBrowser, HandsOnOnlyHttpsAndMailtoInTheirSerialisedForm) {
  test::UrlLaunches launches;
  struct Case {
    const char* url;
    const char* launched;  // nullptr: refused, nothing started
  };
  std::size_t expected = 0;
  // The second case shows the serialisation: scheme and host in lower case, the default port 443
  // dropped, the space as %20, query and fragment kept. The last case has an allowed scheme but no
  // host, and is refused too.
  for (const Case& c : std::initializer_list<Case>{
           {"https://example.test/x", "https://example.test/x"},
           {"HTTPS://Example.TEST:443/a b?q=1#f", "https://example.test/a%20b?q=1#f"},
           {"mailto:someone@example.test?subject=Hi", "mailto:someone@example.test?subject=Hi"},
           {"http://example.test/", nullptr},
           {"file:///etc/passwd", nullptr},
           {"javascript:alert(1)", nullptr},
           {"brimla://localhost/index.html", nullptr},
           {"ipc://localhost/vault_seal", nullptr},
           {"not a url", nullptr},
           {"", nullptr},
           {"https://", nullptr},
       }) {
    bool started = services::open_in_browser(c.url);
    EXPECT_EQ(started, c.launched != nullptr) << c.url;
    if (c.launched != nullptr) {
      ++expected;
      // One launch at a time, so the newest is this case's.
      auto urls = launches.wait_for_urls(expected);
      ASSERT_EQ(urls.size(), expected) << c.url;
    }
  }
  // Comparing the whole list also catches a refused URL that was recorded by now. It is sorted
  // because the literal below is in byte order, not launch order.
  std::vector<std::string> urls = launches.wait_for_urls(expected);
  std::ranges::sort(urls);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.test/a%20b?q=1#f", "https://example.test/x",
                                            "mailto:someone@example.test?subject=Hi"}));
}

TEST(LaunchBrowser, StartsTheHandlerDetachedWithTheUrlAsItsOnlyArgument) {
  test::UrlLaunches launches;
  test::TempDir dir;
  // Shell syntax in a URL stays text: no shell ever reads it.
  std::string url = "https://example.test/?q=$(touch " + (dir.path() / "ran").string() + ");`id` x'\"";
  // A descriptor without close-on-exec, which a plain fork and exec would pass on.
  int leaky = ::fcntl(STDERR_FILENO, F_DUPFD, 97);
  // F_DUPFD takes the lowest free number from 97 up, so this holds when 97 was free; the check of
  // the handler's descriptors below relies on that number.
  ASSERT_EQ(leaky, 97);

  ASSERT_TRUE(services::launch_browser(url));
  auto recorded = launches.wait_for(1);
  ::close(leaky);
  ASSERT_EQ(recorded.size(), 1u);
  const test::UrlLaunch& launch = recorded[0];
  EXPECT_EQ(launch.arguments, std::vector<std::string>{url});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
  // Its own session: outside the application's job, and no terminal hang-up reaches it.
  EXPECT_EQ(launch.session, launch.pid);
  EXPECT_NE(launch.session, static_cast<std::uint32_t>(::getsid(0)));
  EXPECT_EQ(launch.streams, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(std::ranges::count(launch.descriptors, 97), 0);

  // Nothing waits for the handler, yet it does not stay behind as a zombie once it has ended.
  auto proc = std::filesystem::path("/proc") / std::to_string(launch.pid);
  // A zombie keeps its /proc entry until it is reaped, so the entry going away shows that the
  // handler has both ended and been collected.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the ended handler was not collected";
}

TEST(LaunchBrowserPrivately, TheHandlerGetsOnlyTheNameOfAPageOfTheUsersAloneThatForwardsToTheUrl) {
  test::IsolatedUser user;
  const fs::path tmp = user.root() / "tmp";
  fs::create_directories(tmp);
  user.set_env("TMPDIR", tmp.string());
  test::UrlLaunches launches;
  // Quotes and & are special in HTML and script, so the page has to carry them in a way that gives
  // back the same address. Plain http is accepted here, unlike in open_in_browser_privately.
  const std::string url = "http://127.0.0.1:4321/picker?nonce=s3cret-Nonce&a=1&q='x'";
  struct Case {
    const char* what;
    std::optional<fs::perms> runtime;  // nothing: no runtime folder named
    bool in_runtime;
  };
  std::size_t count = 0;
  for (const Case& c : std::initializer_list<Case>{
           {"private runtime folder", fs::perms::owner_all, true},
           {"runtime folder open to others",
            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec, false},
           {"no runtime folder", std::nullopt, false},
       }) {
    if (c.runtime) {
      user.set_env("XDG_RUNTIME_DIR", user.runtime_dir().string());
      // The second case makes this mode 0741: not closed to others, so the page must go to the
      // temporary folder instead.
      fs::permissions(user.runtime_dir(), *c.runtime);
    } else {
      user.set_env("XDG_RUNTIME_DIR", std::nullopt);
    }
    auto forward = services::launch_browser_privately(url);
    ASSERT_TRUE(forward) << c.what;
    const fs::path page = forward->path();
    auto recorded = launches.wait_for(++count);
    ASSERT_EQ(recorded.size(), count) << c.what;
    // The record still holds the earlier rounds, so this round's launch is found by the name of
    // its page.
    const test::UrlLaunch& launch = *std::ranges::find_if(
        recorded, [&](const auto& l) { return l.arguments.at(0).ends_with(page.filename().string()); });
    // Other users can usually read a process's command line through /proc, so the nonce must not
    // appear among the arguments.
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"file://" + page.string()}) << c.what;
    EXPECT_EQ(launch.forwarded_to, url) << c.what;
    EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.what;
    if (c.in_runtime) {
      EXPECT_EQ(page.parent_path(), user.runtime_dir()) << c.what;
    } else {
      // A folder of its own in the temporary folder, which no other user can enter.
      EXPECT_EQ(page.parent_path().parent_path(), tmp) << c.what;
      EXPECT_EQ(fs::status(page.parent_path()).permissions(), fs::perms::owner_all) << c.what;
    }
    // The returned object owns the page: destroying it deletes the file, and in the fallback case
    // its folder too. A caller has to keep it until the browser has read the page.
    forward.reset();
    EXPECT_FALSE(fs::exists(page)) << c.what;
    if (!c.in_runtime) {
      EXPECT_FALSE(fs::exists(page.parent_path())) << c.what;
    }
  }
}

TEST(LaunchBrowserPrivately, TheUrlRulesOfOpenInBrowserHold) {
  test::IsolatedUser user;
  test::UrlLaunches launches;
  EXPECT_FALSE(services::open_in_browser_privately("http://example.test/?state=s"));
  EXPECT_FALSE(services::open_in_browser_privately("not a url"));
  // Kept to the end of the test, so its page is the one the loop below allows to remain.
  auto forward = services::open_in_browser_privately("HTTPS://Example.TEST/a b?state=s");
  ASSERT_TRUE(forward);
  EXPECT_EQ(launches.wait_for_urls(1), std::vector<std::string>{"https://example.test/a%20b?state=s"});
  test::ScopedEnv missing("BRIMLA_TEST_URL_HANDLER", (user.root() / "missing").string());
  EXPECT_FALSE(services::open_in_browser_privately("https://example.test/"));
  // No page is left behind by a launch that failed.
  for (const auto& entry : fs::directory_iterator(user.runtime_dir()))
    EXPECT_EQ(entry.path(), forward->path()) << "left behind";
}

TEST(LaunchBrowser, AHandlerThatCannotStartAnswersFalse) {
  test::TempDir dir;
  test::ScopedEnv handler("BRIMLA_TEST_URL_HANDLER", (dir.path() / "missing").string());
  // False means the failed start was noticed before the call returned, not merely that a child
  // could not be seen later.
  EXPECT_FALSE(services::launch_browser("https://example.test/"));
  EXPECT_FALSE(services::open_in_browser("https://example.test/"));
}

}  // namespace
