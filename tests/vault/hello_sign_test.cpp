/*
 * Checks the parent's side of signing: a request is written to a child process, and its exit code
 * and 32 answer bytes become a SignResult and a secret in a locked page. The first tests let a
 * shell script play the helper, which makes odd endings, overruns and inherited descriptors easy
 * to produce. The OwnHelper tests start the real one and compare its answer with a signature made
 * in this process. Both run() and sign() overwrite the answer range before each call, so the bytes
 * found afterwards come from that call. The key derivation between signature and secret is tested
 * on its own against plain HMAC.
 */
#include "vault/hello_sign.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/key_credential.h"
#include "support/files.h"
#include "support/isolated_user.h"
#include "support/temp_dir.h"
#include "vault/vault.h"
#include "vault/win_sign_child.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vault::SignResult;

// One page serves all the tests. It is handed out by value, yet a test fills it through one copy
// and reads the answer through another, so the copies must refer to the same memory.
platform::SecretPage test_page() {
  static platform::SecretPage page = *platform::alloc_locked_secret_page();
  return page;
}

Bytes answer_bytes() {
  auto page = test_page();
  return Bytes(page.data() + vault::kWrapSecretOffset, page.data() + vault::kWrapSecretOffset + 32);
}

const std::array<std::uint8_t, 32> kChallenge = [] {
  std::array<std::uint8_t, 32> c{};
  // Runs from 0xA0 to 0xBF with no byte repeated, so a shifted or reordered challenge would show.
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(0xA0 + i);
  return c;
}();

// A helper played by the shell: `script` runs with the request on its standard input.
vault::SignHelper shell_helper(const std::string& script,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return {"/bin/sh", "sh", {"-c", script}, limit};
}

// The fill value 0xEE is neither the '0' that the scripts print nor the zero expected after a
// failure, so an untouched range matches neither outcome.
SignResult run(const vault::SignHelper& helper, std::string_view name = "Brimla vault 0a1b2c3d4e5f") {
  // Leftovers of an earlier run must not pass for an answer.
  std::fill_n(test_page().data() + vault::kWrapSecretOffset, 32, 0xEE);
  return vault::run_hello_sign(helper, test_page(), vault::SignMode::open, name, kChallenge);
}

TEST(HelloSign, TheRequestIsModeLengthNameAndChallenge) {
  auto request = vault::hello_sign_request(vault::SignMode::create, "ab", kChallenge);
  ASSERT_TRUE(request);
  // Mode byte 1 for create, length byte 2 for "ab", then the name; with the 32 challenge bytes
  // that makes 36.
  Bytes expected{1, 2, 'a', 'b'};
  expected.insert(expected.end(), kChallenge.begin(), kChallenge.end());
  EXPECT_EQ(*request, expected);
  // A name may have 1 to 200 bytes; 201 and 0 are refused, and no request is built.
  EXPECT_TRUE(vault::hello_sign_request(vault::SignMode::open, std::string(200, 'n'), kChallenge));
  EXPECT_FALSE(vault::hello_sign_request(vault::SignMode::open, std::string(201, 'n'), kChallenge));
  EXPECT_FALSE(vault::hello_sign_request(vault::SignMode::open, "", kChallenge));
}

// Only an exit code of 0 with exactly 32 bytes is a success; the answer bytes are zero after anything else.
TEST(HelloSign, MapsTheHelpersEndAndAnswer) {
  struct Case {
    const char* script;
    SignResult expected;
  };
  // printf '%032d' 0 prints 32 '0' characters, and the 33 and 31 variants miss the size by one on
  // either side. Reading the input with cat first lets the parent finish its write before the
  // script ends. Exit codes 10 and 11 have meanings of their own; other codes and a signal are
  // failures. The exit 10 and kill cases print a full answer first, to prove that it is wiped
  // again.
  const Case cases[] = {
      {"cat >/dev/null; printf '%032d' 0; exit 0", SignResult::success},
      {"cat >/dev/null; printf '%033d' 0; exit 0", SignResult::failure},
      {"cat >/dev/null; printf '%031d' 0; exit 0", SignResult::failure},
      {"cat >/dev/null; exit 0", SignResult::failure},
      {"cat >/dev/null; printf '%032d' 0; exit 10", SignResult::cancelled},
      {"cat >/dev/null; exit 11", SignResult::credential_gone},
      {"cat >/dev/null; exit 12", SignResult::failure},
      {"cat >/dev/null; exit 13", SignResult::failure},
      {"cat >/dev/null; printf '%032d' 0; kill -9 $$", SignResult::failure},
      // One that never reads its input still gets its answer read. It keeps the input open for a while:
      // a request written after the helper has gone fails, and that is a failure.
      {"printf '%032d' 0; sleep 2; exit 0", SignResult::success},
  };
  for (const Case& c : cases) {
    const SignResult result = run(shell_helper(c.script));
    EXPECT_EQ(result, c.expected) << c.script;
    // The character '0' is the byte 0x30, so a successful answer differs from a wiped one.
    EXPECT_EQ(answer_bytes(), result == SignResult::success ? Bytes(32, '0') : Bytes(32, 0)) << c.script;
  }
}

TEST(HelloSign, AHelperPastItsLimitIsKilledAndCountsAsCancelled) {
  const auto started = std::chrono::steady_clock::now();
  // exec makes the shell become the sleep, so the kill ends the process that is waiting and leaves
  // no child of the shell behind.
  EXPECT_EQ(run(shell_helper("exec sleep 60", std::chrono::milliseconds(200))), SignResult::cancelled);
  // Far above the 200 ms limit and far below the 60 s sleep, so a slow machine passes but a helper
  // that was waited for does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(answer_bytes(), Bytes(32, 0));

  platform::SpawnRequest spawn;
  spawn.executable = "/bin/sleep";
  spawn.arguments = {"60"};
  auto child = platform::spawn_process(spawn);
  ASSERT_TRUE(child);
  // The same rule one level down: the wait reports the kill, and the process has ended by the time
  // it returns.
  EXPECT_EQ(vault::wait_child_with_timeout(*child, std::chrono::milliseconds(50)), vault::kSignChildKilled);
  EXPECT_FALSE(child->running());
}

TEST(HelloSign, ANameOutsideItsLimitsStartsNoHelper) {
  test::TempDir dir;
  const auto marker = dir.path() / "started";
  // The marker file is the proof of a start, since a failure result alone would look the same
  // whether or not the script ran.
  const auto helper = shell_helper("touch '" + marker.string() + "'; printf '%032d' 0");
  EXPECT_EQ(run(helper, ""), SignResult::failure);
  EXPECT_EQ(run(helper, std::string(201, 'n')), SignResult::failure);
  EXPECT_EQ(answer_bytes(), Bytes(32, 0));
  EXPECT_FALSE(fs::exists(marker));
  // The same script with a name of exactly 200 bytes does leave the marker, so its absence above
  // was no accident.
  EXPECT_EQ(run(helper, std::string(200, 'n')), SignResult::success);
  EXPECT_TRUE(fs::exists(marker));
}

// The children of this process whose command line is exactly `command` (words split by NUL).
std::vector<pid_t> children_running(std::string_view command) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Process folders in /proc are named by digits alone; everything else there is skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat, cmdline;
    try {
      stat = test::read_text(entry.path() / "stat");
      cmdline = test::read_text(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts two characters after the last one. From "12 (sh) S 7" this
    // leaves "S 7": the state, then the parent.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid() && cmdline == command) found.push_back(std::stoi(pid));
  }
  return found;
}

TEST(HelloSign, TheHelperGetsItsTwoPipesAndTheNullDeviceAndNothingElse) {
  // A descriptor that any child would inherit, were the list not explicit.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  SignResult result = SignResult::success;
  // run() blocks until the helper ends, so it gets a thread while this one inspects the child. The
  // unusual 61 seconds make the command line easy to tell from other sleeps.
  std::thread job([&] { result = run(shell_helper("exec sleep 61", std::chrono::seconds(60))); });
  std::vector<pid_t> helpers;
  // Polls up to 1000 times with 10 ms between, so about ten seconds for the shell to turn into the
  // sleep.
  for (int i = 0; i < 1000 && helpers.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The length 9 is given because the text contains NULs: six bytes for "sleep" and its NUL,
    // three for "61" and its own. The literal is split because "\061" in one piece would be read
    // as a single octal escape.
    helpers =
        children_running(std::string_view("sleep\0"
                                          "61\0",
                                          9));
  }
  ::close(stray);
  ASSERT_EQ(helpers.size(), 1u);
  std::map<std::string, std::string> fds;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(helpers[0]) / "fd")) {
    fds[entry.path().filename().string()] = fs::read_symlink(entry.path()).string();
  }
  ::kill(helpers[0], SIGKILL);
  job.join();
  // Killed from outside before its limit, the helper counts as failed; cancelled is kept for the
  // limit and the user.
  EXPECT_EQ(result, SignResult::failure);
  // Exactly descriptors 0, 1 and 2: a pipe for the request, another for the answer, and the null
  // device for errors.
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_TRUE(fds["0"].starts_with("pipe:"));
  EXPECT_TRUE(fds["1"].starts_with("pipe:"));
  EXPECT_NE(fds["0"], fds["1"]);
  EXPECT_EQ(fds["2"], "/dev/null");
}

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Bytes out(32);
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

// HKDF written out: extract with the challenge as salt, then one expansion block over the label.
TEST(WrapSecret, IsHkdfOfTheSignatureWithTheChallengeAsSaltAndTheLabelAsInfo) {
  Bytes signature(64);
  for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes prk = hmac_sha256(kChallenge, signature);
  Bytes block(vault::kSignLabel.begin(), vault::kSignLabel.end());
  // The counter byte of the first expansion block. One SHA-256 block is 32 bytes, the whole length
  // wanted, so no second block follows.
  block.push_back(1);
  std::array<std::uint8_t, 32> derived{};
  ASSERT_TRUE(vault::derive_wrap_key(signature, kChallenge, derived));
  EXPECT_EQ(Bytes(derived.begin(), derived.end()), hmac_sha256(prk, block));

  auto other = kChallenge;
  // One flipped bit in the salt must give another secret, so the challenge really takes part in
  // the derivation.
  other[0] ^= 1;
  std::array<std::uint8_t, 32> moved{};
  ASSERT_TRUE(vault::derive_wrap_key(signature, other, moved));
  EXPECT_NE(moved, derived);
}

// The real helper (this test binary started with "--hello-sign"), with scripted presence answers.
class OwnHelper : public testing::Test {
 protected:
  // Set in the constructor, before any helper is started, because the child reads the script's
  // path from the environment it inherits.
  OwnHelper() { user_.set_env("BRIMLA_TEST_PRESENCE_SCRIPT", script().string()); }
  fs::path script() const { return user_.root() / "presence"; }
  void answers(std::string_view lines) { test::write_text(script(), lines); }
  SignResult sign(vault::SignMode mode, std::string_view name) {
    std::fill_n(test_page().data() + vault::kWrapSecretOffset, 32, 0xEE);
    return vault::run_hello_sign(test_page(), mode, name, kChallenge);
  }

  test::IsolatedUser user_;
};

TEST_F(OwnHelper, AnswersTheSecretOfTheCredentialsSignatureTheSameEachTime) {
  const std::string name = "Brimla vault 112233445566";
  answers("accept\naccept\naccept\n");
  ASSERT_EQ(sign(vault::SignMode::create, name), SignResult::success);
  const Bytes created = answer_bytes();

  auto credential = platform::open_key_credential(name);
  ASSERT_TRUE(credential);
  Bytes message(vault::kSignLabel.begin(), vault::kSignLabel.end());
  message.insert(message.end(), kChallenge.begin(), kChallenge.end());
  // Signs the label followed by the challenge directly, without a helper. The comparison works
  // only if the credential gives the same signature for the same message each time, and unlocking
  // depends on that too.
  auto signature = credential->sign(message);
  ASSERT_TRUE(signature);
  std::array<std::uint8_t, 32> expected{};
  ASSERT_TRUE(vault::derive_wrap_key(std::span(signature->data(), signature->size()), kChallenge, expected));
  EXPECT_EQ(created, Bytes(expected.begin(), expected.end()));

  ASSERT_EQ(sign(vault::SignMode::open, name), SignResult::success);
  EXPECT_EQ(answer_bytes(), created);
  ASSERT_EQ(sign(vault::SignMode::open, name), SignResult::success);
  EXPECT_EQ(answer_bytes(), created);
  // Every answer was used: each helper took one.
  EXPECT_EQ(test::read_text(script()), "");
}

TEST_F(OwnHelper, MapsTheUsersAnswersAndAMissingCredential) {
  const std::string name = "Brimla vault aabbccddeeff";
  answers("cancel\n");
  EXPECT_EQ(sign(vault::SignMode::create, name), SignResult::cancelled);
  // A cancelled creation must not leave a credential under that name.
  EXPECT_EQ(platform::open_key_credential(name).error(), platform::CredentialStatus::not_found);
  // A missing credential is told without a prompt: the script keeps its answer.
  answers("accept\n");
  EXPECT_EQ(sign(vault::SignMode::open, name), SignResult::credential_gone);
  EXPECT_EQ(test::read_text(script()), "accept\n");
  // Uses the accept that the missing credential left in the script.
  ASSERT_EQ(sign(vault::SignMode::create, name), SignResult::success);
  // A taken name is not made again.
  answers("accept\n");
  // Reported as cancelled even though the script would accept, so the existing credential is not
  // replaced.
  EXPECT_EQ(sign(vault::SignMode::create, name), SignResult::cancelled);
  answers("crash\n");
  EXPECT_EQ(sign(vault::SignMode::open, name), SignResult::failure);
  EXPECT_EQ(answer_bytes(), Bytes(32, 0));
}

}  // namespace
