#include "services/browser.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/url_launches.h"

namespace {

TEST(OpenInBrowser, HandsOnOnlyHttpsAndMailtoInTheirSerialisedForm) {
  test::UrlLaunches launches;
  struct Case {
    const char* url;
    const char* launched;  // nullptr: refused, nothing started
  };
  std::size_t expected = 0;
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the ended handler was not collected";
}

TEST(LaunchBrowser, AHandlerThatCannotStartAnswersFalse) {
  test::TempDir dir;
  test::ScopedEnv handler("BRIMLA_TEST_URL_HANDLER", (dir.path() / "missing").string());
  EXPECT_FALSE(services::launch_browser("https://example.test/"));
  EXPECT_FALSE(services::open_in_browser("https://example.test/"));
}

}  // namespace
