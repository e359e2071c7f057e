#include "services/google_drive/oauth_handoff.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "base/file.h"
#include "base/file_lock.h"
#include "state/connect_generation.h"
#include "support/files.h"
#include "support/loopback_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace services {
namespace {

// The object form takes its keys in either order and ignores unknown ones, while the array form
// goes by position. The reader checks shape and range only, so port 0 and an empty nonce pass.
// 65535 is the last port that fits and 65536 is refused, as is 80.0, because a number written with
// a fraction is no integer here.
TEST(OAuthHandoffInfo, ReadsEitherRecordFormAndRefusesEverythingElse) {
  struct Case {
    const char* json;
    std::optional<std::uint16_t> port;  // nothing: an error is expected
    const char* nonce = "";
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"port":4711,"nonce":"abc"})", 4711, "abc"},
           {R"({"nonce":"abc","port":4711})", 4711, "abc"},
           {R"( {"port":1,"nonce":"n","extra":{"deep":[1,2]},"more":null} )", 1, "n"},
           {R"([65535,"n"])", 65535, "n"},
           {R"({"port":0,"nonce":""})", 0, ""},
           {"\t\n{\"port\":2,\"nonce\":\"n\"}\r\n", 2, "n"},
           {R"({"port":1})", std::nullopt},
           {R"({"nonce":"n"})", std::nullopt},
           {R"({"port":1,"nonce":"n","port":2})", std::nullopt},
           {R"({"port":1,"nonce":"n","nonce":"m"})", std::nullopt},
           {R"({"port":65536,"nonce":"n"})", std::nullopt},
           {R"({"port":-1,"nonce":"n"})", std::nullopt},
           {R"({"port":1.5,"nonce":"n"})", std::nullopt},
           {R"({"port":80.0,"nonce":"n"})", std::nullopt},
           {R"({"port":"80","nonce":"n"})", std::nullopt},
           {R"({"port":true,"nonce":"n"})", std::nullopt},
           {R"({"port":null,"nonce":"n"})", std::nullopt},
           {R"({"port":1,"nonce":5})", std::nullopt},
           {R"([1])", std::nullopt},
           {R"([1,"n","x"])", std::nullopt},
           {R"(["n",1])", std::nullopt},
           {R"("text")", std::nullopt},
           {R"({"port":1,"nonce":"n"} x)", std::nullopt},
           {R"({"port":1,"nonce":"n"}{})", std::nullopt},
           {R"({"port":1,"nonce":"n")", std::nullopt},
           {"", std::nullopt},
       }) {
    auto info = read_oauth_handoff_info(c.json);
    if (!c.port) {
      EXPECT_FALSE(info) << c.json;
      continue;
    }
    // ASSERT leaves the test before the dereferences below can touch an error result. The streamed
    // error() is evaluated only when the check fails, so it is not called on a good value.
    ASSERT_TRUE(info) << c.json << ": " << info.error();
    EXPECT_EQ(info->port, *c.port) << c.json;
    EXPECT_EQ(info->nonce, c.nonce) << c.json;
  }
}

TEST(OAuthHandoffInfo, ErrorsNameWhatIsWrong) {
  // The texts are compared whole, so a change of wording breaks this test. 70000 is above the u16
  // limit of 65535, and the message quotes the number as it was given.
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":1})").error(), "missing field `nonce`");
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":1,"port":2,"nonce":"n"})").error(), "duplicate field `port`");
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":70000,"nonce":"n"})").error(),
            "invalid value: integer `70000`, expected u16");
}

TEST(OAuthHandoffMessage, IsOneCompactLineWithNonceFirst) {
  // The closing line feed belongs to the message, since it ends the line for the listener. The
  // quotes around q must come out escaped or they would end the JSON string early.
  EXPECT_EQ(write_oauth_handoff_message({"n0nce", "brimla-oauth:/cb?code=4/x&state=\"q\""}),
            "{\"nonce\":\"n0nce\",\"url\":\"brimla-oauth:/cb?code=4/x&state=\\\"q\\\"\"}\n");
  // Bytes that are not UTF-8 cannot appear in the JSON line; they become replacement characters.
  EXPECT_EQ(write_oauth_handoff_message({"n", "a\xff"}), "{\"nonce\":\"n\",\"url\":\"a\xEF\xBF\xBD\"}\n");
}

TEST(OAuthHandoffPath, LiesInTheLocalDataFolder) {
  // Set before the call because the path is built from this variable.
  test::ScopedEnv local("LOCALAPPDATA", "/tmp/brimla-local");
  auto path = oauth_handoff_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/tmp/brimla-local/ai.brimla.windows/google-oauth-handoff.json");
}

TEST(OAuthHandoffMessage, ReadsEitherFormAndRefusesDuplicates) {
  struct Case {
    std::string_view text;
    const char* url;  // nothing: unreadable
  };
  using namespace std::string_view_literals;
  for (auto c : std::initializer_list<Case>{
           {R"({"nonce":"n","url":"u"})", "u"},
           {R"({"url":"u","x":1,"nonce":"n"})", "u"},
           {R"(["n","u"])", "u"},
           {R"({"nonce":"n"})", nullptr},
           {R"({"nonce":"n","url":"u","url":"v"})", nullptr},
           {R"({"nonce":"n","url":5})", nullptr},
           {R"(["n"])", nullptr},
           {"not json", nullptr},
           {"{\"nonce\":\"n\",\"url\":\"u\"}\0GARBAGE"sv, nullptr},
       }) {
    auto message = read_oauth_handoff_message(c.text);
    EXPECT_EQ(message.has_value(), c.url != nullptr) << c.text;
    if (message && c.url) {
      EXPECT_EQ(message->url, c.url) << c.text;
    }
  }
}

// A waiting sign-in: the hand-off opened in a private folder, its listener served on another thread.
class HandoffWait : public testing::Test {
 protected:
  // Opens the hand-off, reads the port back from the file as a separate client would, and only
  // then starts the listener thread. The nonce is copied from the handle first, because the lambda
  // takes the handle over by move.
  HandoffWait() {
    auto opened = open_oauth_handoff(path);
    // ASSERT macros return from the function and so cannot be used in a constructor; throwing
    // makes the test fail instead.
    if (!opened) throw std::runtime_error(opened.error());
    info = *read_oauth_handoff_info(*base::read_file(path));
    nonce = opened->nonce;
    // The launch policy must be async: a deferred task would not listen until get(), and result()
    // would abort because the future never becomes ready. The lambda is mutable so that it can
    // move its captured hand-off onward.
    outcome = std::async(std::launch::async, [this, handoff = std::move(*opened)]() mutable {
      return receive_oauth_handoff(std::move(handoff), generation, 0, times);
    });
  }

  // The 30 seconds exceed the listener's own limit of 20, so a working listener has finished by
  // then. A stuck one aborts the process, since the future's destructor would otherwise block on
  // it. get() uses the future up, so call this once per test.
  std::expected<std::string, std::string> result() {
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
    return outcome.get();
  }
  void send_line(const std::string& line) { EXPECT_TRUE(test::loopback_send_and_close(info.port, line)); }

  test::TempDir dir;
  std::filesystem::path path = dir.path() / "ai.brimla.windows" / "google-oauth-handoff.json";
  state::ConnectGeneration generation;
  HandoffTimes times{.wait = std::chrono::seconds(20), .receive_timeout = std::chrono::milliseconds(300)};
  OAuthHandoffInfo info;
  std::string nonce;
  std::future<std::expected<std::string, std::string>> outcome;
};

TEST_F(HandoffWait, TheFileNamesThePortAndANonceForTheUserAlone) {
  auto text = *base::read_file(path);
  EXPECT_EQ(text, fmt::format(R"({{"port":{},"nonce":"{}"}})", info.port, nonce));
  EXPECT_EQ(info.nonce.size(), 32u);
  // This is the URL-safe Base64 alphabet of 64 characters, so the nonce needs no escaping in JSON.
  EXPECT_EQ(info.nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits. With 0600 on the file and 0700 on its folder, other users
  // can neither read the nonce nor enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  generation.advance();
  EXPECT_EQ(result().error(), "cancelled");
}

TEST_F(HandoffWait, DropsWrongLinesAndAcceptsTheRightOneAfterThem) {
  const std::string url = "com.googleusercontent.apps.1-x:/oauth2redirect?code=4/0A&state=s";
  send_line(fmt::format("{{\"nonce\":\"wrong{}\",\"url\":\"{}\"}}\n", nonce.substr(5), url));
  send_line(fmt::format("{{\"nonce\":\"{}\",\"url\":\" \\t \"}}\n", nonce));
  send_line("garbage\n");
  send_line(fmt::format("{{\"nonce\":\"{}\",\"nonce\":\"{}\",\"url\":\"{}\"}}\n", nonce, nonce, url));
  // A NUL after the object is trailing text, not the end of the line.
  send_line(fmt::format("{{\"nonce\":\"{}\",\"url\":\"{}&other\"}}", nonce, url) + std::string("\0GARBAGE\n", 9));
  // The right line, split over several writes and with white space around it.
  const std::string line = fmt::format("  [\"{}\", \"{}\"]  \n", nonce, url);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < line.size(); i += 7) pieces.push_back(line.substr(i, 7));
  EXPECT_TRUE(test::loopback_exchange(info.port, pieces, std::chrono::milliseconds(5)));
  EXPECT_EQ(result().value_or("?"), url);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HandoffWait, ALineWithoutALineFeedCountsWhenThePeerStops) {
  // The connection stays open until the listener's receive time-out ends the read and it closes.
  EXPECT_TRUE(test::loopback_exchange(info.port, {fmt::format(R"({{"nonce":"{}","url":"a:b"}})", nonce)}));
  EXPECT_EQ(result().value_or("?"), "a:b");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Here the peer's close ends the read instead of the time-out, and the bytes received so far count
// as the line.
TEST_F(HandoffWait, ALineWithoutALineFeedCountsWhenThePeerCloses) {
  send_line(fmt::format(R"({{"nonce":"{}","url":"a:b"}})", nonce));
  EXPECT_EQ(result().value_or("?"), "a:b");
}

TEST_F(HandoffWait, ADisconnectEndsTheWaitAndRemovesTheFile) {
  // Gives the listener time to start waiting, so that the advance interrupts a running wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  generation.advance();
  EXPECT_EQ(result().error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(test::loopback_listening(info.port)) << "the listener is closed";
}

TEST_F(HandoffWait, ASenderThatTricklesItsLineCannotHoldTheListener) {
  // Each piece comes well within the receive time-out, the whole line does not.
  auto slow = std::async(std::launch::async, [this] {
    test::LoopbackPeer peer(info.port);
    peer.trickle(fmt::format(R"({{"nonce":"{}","url":"a:slow"}})"
                             "\n",
                             nonce),
                 2, std::chrono::milliseconds(50));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send_line(fmt::format(R"({{"nonce":"{}","url":"a:fast"}})"
                        "\n",
                        nonce));
  EXPECT_EQ(result().value_or("?"), "a:fast");
  slow.get();
}

TEST(OAuthHandoffReceive, ADisconnectEndsTheWaitWhileASenderHoldsAConnection) {
  test::TempDir dir;
  auto path = dir.path() / "handoff.json";
  auto handoff = open_oauth_handoff(path);
  ASSERT_TRUE(handoff);
  const std::uint16_t port = *handoff->listener.port();
  state::ConnectGeneration generation;
  // The connection's own time would keep it for a minute.
  auto outcome = std::async(std::launch::async, [&, h = std::move(*handoff)]() mutable {
    return receive_oauth_handoff(std::move(h), generation, 0, {.receive_timeout = std::chrono::seconds(60)});
  });
  test::LoopbackPeer silent(port);
  ASSERT_TRUE(silent.send(R"({"nonce":")"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepted by now, its line unfinished
  generation.advance();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the disconnect waited for the connection";
  EXPECT_EQ(outcome.get().error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OAuthHandoffReceive, TheWaitEndsWithCancelled) {
  test::TempDir dir;
  auto path = dir.path() / "handoff.json";
  auto handoff = open_oauth_handoff(path);
  ASSERT_TRUE(handoff);
  state::ConnectGeneration generation;
  auto outcome =
      receive_oauth_handoff(std::move(*handoff), generation, 0, {.wait = std::chrono::milliseconds(100)});
  EXPECT_EQ(outcome.error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OAuthHandoffClose, LeavesTheFileOfASignInStartedMeanwhile) {
  test::TempDir dir;
  auto path = dir.path() / "handoff.json";
  auto first = open_oauth_handoff(path);
  ASSERT_TRUE(first);
  // The second open replaces the record at the same path, so the file no longer belongs to the
  // first hand-off.
  auto second = open_oauth_handoff(path);
  ASSERT_TRUE(second);
  const std::string second_file = *base::read_file(path);
  close_oauth_handoff(*first);
  EXPECT_EQ(base::read_file(path).value_or("<gone>"), second_file);
  close_oauth_handoff(*second);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A file that is not a hand-off record is nobody's and goes too.
  auto third = open_oauth_handoff(path);
  ASSERT_TRUE(third);
  test::write_text(path, "garbage");
  close_oauth_handoff(*third);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The file is written under its lock, which removes the twins that writers killed mid-write left; the
// folder and the file are the user's alone whatever the umask.
TEST(OAuthHandoffOpen, RemovesWhatKilledWritersLeftAndKeepsTheFilePrivate) {
  test::TempDir dir;
  const auto folder = dir.path() / "ai.brimla.windows";
  const auto path = folder / "google-oauth-handoff.json";
  for (const char* leftover : {"google-oauth-handoff.json.77.tmp", "google-oauth-handoff.json.78.1.tmp"})
    test::write_text(folder / leftover, "{\"port\":1,\"nonce\":\"old\"}");
  std::filesystem::permissions(folder, std::filesystem::perms(0777));
  const mode_t previous = ::umask(0);
  auto handoff = open_oauth_handoff(path);
  ::umask(previous);
  ASSERT_TRUE(handoff);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"google-oauth-handoff.json", "google-oauth-handoff.json.lock"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  close_oauth_handoff(*handoff);
}

TEST(OAuthHandoffClose, ChecksAndRemovesUnderTheWritersLock) {
  test::TempDir dir;
  auto path = dir.path() / "handoff.json";
  auto first = open_oauth_handoff(path);
  ASSERT_TRUE(first);
  std::string newer;
  std::future<void> closing;
  {
    // Another sign-in writes its file meanwhile: the close decides only once that writer is done.
    auto writer = base::FileLock::acquire(base::lock_file_of(path));
    ASSERT_TRUE(writer);
    closing = std::async(std::launch::async, [&] { close_oauth_handoff(*first); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the close decided without the writers' lock";
    newer = R"({"port":1,"nonce":"another sign-in"})";
    test::write_text(path, newer);
  }
  closing.get();
  EXPECT_EQ(base::read_file(path).value_or("<gone>"), newer);

  // Opening writes under the same lock.
  std::future<std::expected<OAuthHandoff, std::string>> opening;
  {
    auto writer = base::FileLock::acquire(base::lock_file_of(path));
    ASSERT_TRUE(writer);
    opening = std::async(std::launch::async, [&] { return open_oauth_handoff(path); });
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the file was written without the writers' lock";
  }
  auto second = opening.get();
  ASSERT_TRUE(second);
  EXPECT_NE(base::read_file(path).value_or(""), newer);
}

TEST(OAuthHandoffClose, AHandoffDroppedOnTheWayOutStillRemovesItsFile) {
  test::TempDir dir;
  auto path = dir.path() / "handoff.json";
  auto handoff = open_oauth_handoff(path);
  ASSERT_TRUE(handoff);
  const std::uint16_t port = *handoff->listener.port();
  // A waiting job that throws: the hand-off it took over is dropped while the exception unwinds.
  auto job = [](OAuthHandoff owned) {
    if (owned.listener.is_open()) throw std::runtime_error("the wait failed");
  };
  EXPECT_THROW(job(std::move(*handoff)), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(test::loopback_listening(port));
  // A sign-in that ends before the wait began, with the hand-off still its own.
  { ASSERT_TRUE(open_oauth_handoff(path)); }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OAuthHandoffOpen, AFileThatCannotBeWrittenClosesTheListener) {
  test::TempDir dir;
  // A regular file stands where the folder is needed, which makes the write fail whatever rights
  // the user has.
  test::write_text(dir.path() / "file", "");
  auto handoff = open_oauth_handoff(dir.path() / "file" / "handoff.json");
  EXPECT_EQ(handoff.error(), "handoff_write_failed");
}

}  // namespace
}  // namespace services
