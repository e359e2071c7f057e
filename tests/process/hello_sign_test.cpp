// The built executable in its signing helper role: a request on standard input, the answer on standard
// output, the outcome in the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/process.h"
#include "support/files.h"
#include "support/isolated_user.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct HelperOutcome {
  bool signalled = false;
  int code = -1;  // the signal's number when signalled
  Bytes answer;
};

// The argument after the switch by which a parent names itself: this test process.
std::string own_id() {
  return std::to_string(::getpid());
}

// Layout: the mode byte, the name's length n in one byte, the name, then the challenge, which
// counts up from 0. With the default challenge that makes 1 + 1 + n + 32 = n + 34 bytes. A name of
// 256 bytes would announce a length of 0.
Bytes request(std::uint8_t mode, std::string_view name, std::size_t challenge_size = 32) {
  Bytes out{mode, static_cast<std::uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  for (std::size_t i = 0; i < challenge_size; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

class SigningHelper : public testing::Test {
 protected:
  SigningHelper() { user_.set_env("BRIMLA_TEST_PRESENCE_SCRIPT", (user_.root() / "presence").string()); }

  HelperOutcome run(const Bytes& input, std::string_view answers = "",
                    std::vector<std::string> arguments = {"--hello-sign", own_id()}) {
    test::write_text(user_.root() / "presence", answers);
    auto in = platform::make_pipe();
    auto out = platform::make_pipe();
    platform::SpawnRequest spawn;
    spawn.executable = BRIMLA_EXE;
    spawn.arguments = std::move(arguments);
    spawn.descriptors = {{0, in->read.get()}, {1, out->write.get()}, {2, platform::kNullDevice}};
    auto child = platform::spawn_process(spawn);
    EXPECT_TRUE(child);
    in->read.reset();
    out->write.reset();
    // A request larger than the helper reads may meet a closed pipe; that is the helper's answer to it.
    (void)platform::write_all_to_handle(in->write.get(), input);
    in->write.reset();
    HelperOutcome outcome;
    std::uint8_t buffer[256];
    for (;;) {
      auto n = platform::read_from_handle(out->read.get(), buffer);
      if (!n || *n == 0) break;
      outcome.answer.insert(outcome.answer.end(), buffer, buffer + *n);
    }
    auto status = child->wait(std::chrono::seconds(60));
    if (!status) {
      (void)child->kill();
      (void)child->wait(std::chrono::seconds(60));
      ADD_FAILURE() << "the helper did not end";
    } else {
      outcome.signalled = status->signalled;
      outcome.code = status->code;
    }
    return outcome;
  }

  test::IsolatedUser user_;
};

TEST_F(SigningHelper, RefusesABadRequestWithTwelve) {
  const std::string name = "Brimla vault 0a1b2c3d4e5f";
  struct Case {
    const char* what;
    Bytes input;
  };
  Bytes long_by_one = request(1, name);
  long_by_one.push_back(0);
  Bytes short_by_one = request(1, name);
  short_by_one.pop_back();
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {1}},
      {"235 bytes", Bytes(235, 1)},
      {"4096 bytes", Bytes(4096, 1)},
      {"mode 2", request(2, name)},
      {"n = 0", request(1, "")},
      {"n = 201", request(1, std::string(201, 'n'))},
      {"one byte longer than n + 34", long_by_one},
      {"one byte shorter than n + 34", short_by_one},
      {"a name that is not UTF-8", request(1, "Brimla vault \xC3")},
  };
  for (const Case& c : cases) {
    // Nothing was asked, so the script's answer stays unused.
    auto outcome = run(c.input, "accept\n");
    EXPECT_FALSE(outcome.signalled) << c.what;
    EXPECT_EQ(outcome.code, 12) << c.what;
    EXPECT_TRUE(outcome.answer.empty()) << c.what;
    EXPECT_EQ(test::read_text(user_.root() / "presence"), "accept\n") << c.what;
  }
}

TEST_F(SigningHelper, AnswersThirtyTwoBytesOrTellsWhyNot) {
  const std::string name(200, 'n');
  auto missing = run(request(0, name), "accept\n");
  EXPECT_EQ(missing.code, 11);
  EXPECT_TRUE(missing.answer.empty());

  auto cancelled = run(request(1, name), "cancel\n");
  EXPECT_EQ(cancelled.code, 10);
  EXPECT_TRUE(cancelled.answer.empty());

  auto created = run(request(1, name), "accept\n");
  EXPECT_EQ(created.code, 0);
  ASSERT_EQ(created.answer.size(), 32u);

  auto again = run(request(1, name), "accept\n");
  EXPECT_EQ(again.code, 10);  // the name is taken

  auto opened = run(request(0, name), "accept\n");
  EXPECT_EQ(opened.code, 0);
  EXPECT_EQ(opened.answer, created.answer);

  Bytes other = request(0, name);
  other.back() ^= 1;
  auto other_challenge = run(other, "accept\n");
  EXPECT_EQ(other_challenge.code, 0);
  EXPECT_EQ(other_challenge.answer.size(), 32u);
  EXPECT_NE(other_challenge.answer, created.answer);

  auto refused = run(request(0, name), "cancel\n");
  EXPECT_EQ(refused.code, 10);
  EXPECT_TRUE(refused.answer.empty());

  // An unrecoverable failure ends the helper through the wipe: 3597, of which a parent sees 13.
  auto crashed = run(request(0, name), "crash\n");
  EXPECT_FALSE(crashed.signalled);
  EXPECT_EQ(crashed.code, 3597 & 0xFF);
  EXPECT_TRUE(crashed.answer.empty());
}

// The parent names itself after the switch. A helper whose parent is not the process it was told (the
// named parent ended before the helper tied itself to it, and another process inherited the helper) ends
// at once, before it asks anything; one that is told no valid parent ends as a bad request.
TEST_F(SigningHelper, EndsUnlessItsParentIsTheProcessItWasTold) {
  const Bytes good = request(1, "Brimla vault 0a1b2c3d4e5f");
  auto orphan = run(good, "accept\n", {"--hello-sign", "1"});
  EXPECT_TRUE(orphan.signalled);
  EXPECT_EQ(orphan.code, SIGKILL);
  EXPECT_TRUE(orphan.answer.empty());
  EXPECT_EQ(test::read_text(user_.root() / "presence"), "accept\n");

  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--hello-sign"},
                                                    {"--hello-sign", ""},
                                                    {"--hello-sign", "12x"},
                                                    {"--hello-sign", "-" + own_id()}}) {
    auto outcome = run(good, "accept\n", arguments);
    EXPECT_FALSE(outcome.signalled) << arguments.size();
    EXPECT_EQ(outcome.code, 12) << arguments.back();
    EXPECT_EQ(test::read_text(user_.root() / "presence"), "accept\n") << arguments.back();
  }

  auto tied = run(good, "accept\n");
  EXPECT_FALSE(tied.signalled);
  EXPECT_EQ(tied.code, 0);
  EXPECT_EQ(tied.answer.size(), 32u);
}

}  // namespace
