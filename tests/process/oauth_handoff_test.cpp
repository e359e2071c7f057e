// The Google sign-in hand-off across two processes: this test waits as the first instance does, and
// the built executable, started with the redirect URL, is the second instance.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "services/google_drive/oauth_handoff.h"
#include "state/connect_generation.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SecondInstance : public testing::Test {
 protected:
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (dir.path() / "home").string(),
                                    "LOCALAPPDATA=" + (dir.path() / "local").string(), "LANG=C.UTF-8"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    }
    return env;
  }

  void redirect(const std::string& url) {
    auto outcome = test::run_process(BRIMLA_EXE, {"--google-oauth-callback", url}, environment());
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
  }

  test::TempDir dir;
  fs::path file = dir.path() / "local/ai.brimla.windows/google-oauth-handoff.json";
  state::ConnectGeneration generation;
};

TEST_F(SecondInstance, PassesTheRedirectToTheWaitingInstance) {
  auto handoff = services::open_oauth_handoff(file);
  ASSERT_TRUE(handoff) << handoff.error();
  const std::string right = *base::read_file(file);
  auto waiting = std::async(std::launch::async, [&, h = std::move(*handoff)]() mutable {
    return services::receive_oauth_handoff(std::move(h), generation, 0, {.wait = 60s});
  });

  // A file whose nonce is not the listener's: the line arrives and is dropped.
  auto info = *services::read_oauth_handoff_info(right);
  test::write_text(file, fmt::format(R"({{"port":{},"nonce":"not-{}"}})", info.port, info.nonce.substr(4)));
  redirect("com.googleusercontent.apps.1-x:/oauth2redirect?state=s&code=forged");
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the wrong nonce ended the wait";

  test::write_text(file, right);
  const std::string url = "com.googleusercontent.apps.1-x:/oauth2redirect?state=s%2Bt&code=4/0Ab\"c";
  redirect(url);
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get().value_or("?"), url);
  EXPECT_FALSE(fs::exists(file));

  // With the file gone a later redirect finds nobody and still ends quietly.
  redirect(url);
}

}  // namespace
