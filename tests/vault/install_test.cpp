#include "vault/install.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/json.h"
#include "base/runtime.h"
#include "base/time.h"
#include "deployment_settings.h"
#include "support/https_server.h"
#include "support/isolated_user.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "vault/keychain.h"

namespace {

using namespace std::chrono_literals;
using test::Reply;
using vault::InstallIdentityStore;

// 36 characters in UUID form. The length matters: the tests drop one character to get a record
// that read_stored refuses.
constexpr std::string_view kKnownId = "0b6c8a52-3f7e-4c1d-9a2b-5e8f7d6c4b3a";
// 64 hex digits, letters included, so that an upper-case copy really differs from it.
constexpr std::string_view kKnownSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The secret store as the install identity sees it, with failures a test can switch on.
class FakeStore : public InstallIdentityStore {
 public:
  // A read failure wins over a stored record, so a test can hold a valid identity and still have
  // it unreadable. The bytes are filled in only for a present record, which is also what makes the
  // dereference of stored valid.
  Value get() override {
    std::lock_guard lock(mutex_);
    Value value;
    value.status = read_fails ? Status::failed : (stored ? Status::present : Status::absent);
    if (value.status == Status::present) value.bytes = *stored;
    return value;
  }

  // The replace flag is noted before any refusal, so puts counts attempts and not successes. The
  // switched-on error comes next, and the check for an existing record last, as an add must not
  // overwrite.
  std::expected<void, std::string> put(std::string_view record, bool replace) override {
    std::lock_guard lock(mutex_);
    puts.push_back(replace);
    if (put_error) return std::unexpected(*put_error);
    if (!replace && stored) return std::unexpected(std::string("keychain item exists"));
    stored = std::string(record);
    return {};
  }

  void remove() override {
    std::lock_guard lock(mutex_);
    stored.reset();
  }

  std::optional<std::string> record() {
    std::lock_guard lock(mutex_);
    return stored;
  }

  // Tests set this directly to seed an identity. That bypasses put, so puts stays empty unless the
  // code under test writes.
  std::optional<std::string> stored;
  bool read_fails = false;
  // Returned word for word by put, so a test can check that the text reaches the caller unchanged.
  std::optional<std::string> put_error;
  std::vector<bool> puts;  // the replace flag of every write

 private:
  // Guards the record and the list of writes, since exchanges started with spawn_task run while
  // the test thread is doing something else.
  std::mutex mutex_;
};

// Doubled braces are fmt's escape for literal ones. The result is the exact compact text that
// write_stored gives, so it serves both as input and as the expected record. Nothing is escaped,
// so the arguments must not contain quotes or backslashes.
std::string stored_text(std::string_view id, std::string_view secret) {
  return fmt::format(R"({{"install_id":"{}","secret":"{}"}})", id, secret);
}

// The expiry goes in as a bare JSON number, because read_issued refuses a quoted one.
std::string issued_text(std::string_view token, std::uint64_t expires_at,
                        std::string_view platform = "windows") {
  return fmt::format(R"({{"token":"{}","expires_at":{},"platform":"{}"}})", token, expires_at, platform);
}

// The expiry is worked out when the reply is built, not when it is sent. 3600 ahead is far beyond
// the 120 that token_still_fresh wants left, so a token from here is reused by later unforced
// calls.
Reply token_reply(std::string_view token, std::string_view platform = "windows") {
  return Reply::json(issued_text(token, base::unix_now() + 3600, platform));
}

Reply status_reply(int status) {
  return Reply::json(R"({"error":"no"})", status);
}

// The member names of a request body in the order they were written, and the body itself.
std::vector<std::string> body_keys(const test::Request& request) {
  // A body that does not parse, or is not an object, gives an empty list, so the caller's
  // comparison fails with a readable difference.
  auto parsed = base::parse_json(request.body);
  std::vector<std::string> keys;
  if (!parsed || !parsed->is_object()) return keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  return keys;
}

// Returns the member as JSON text, so strings keep their quotes: platform compares as "windows"
// with quotes, real_device as a bare true. The text for a missing member is not valid JSON and so
// cannot be mistaken for a value.
std::string body_member(const test::Request& request, const char* key) {
  auto parsed = base::parse_json(request.body);
  if (!parsed || !parsed->contains(key)) return "<absent>";
  return base::to_json_text((*parsed)[key]);
}

std::vector<std::string> paths_of(const std::vector<test::Request>& requests) {
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  return paths;
}

// Members are built in the order user, server, store, and all of them exist before the constructor
// body sets the environment from them.
class InstallTokenTest : public testing::Test {
 protected:
  InstallTokenTest() {
    // Unset, so that a value in the environment of whoever runs the tests cannot turn real_device
    // to false.
    user.set_env("BRIMLA_QA_RUN", std::nullopt);
    // The server's address is known only once it exists, so the variables are set per test and not
    // once for the program.
    user.set_env("BRIMLA_TEST_API_ORIGIN", server.origin());
    user.set_env("BRIMLA_TEST_CA_FILE", server.ca_file().string());
    // The cache belongs to the process; every test starts with it empty.
    vault::install_forget(store);
  }
  // A destructor body runs before the members are destroyed, so the store is still alive here.
  // Tests that follow find no token left over from this one.
  ~InstallTokenTest() override { vault::install_forget(store); }

  // Runs the coroutine to its end on behalf of the calling test and hands back either the token or
  // the error text.
  std::expected<std::string, std::string> token(bool force = false) {
    return test::run_task(vault::install_access_token(force, store));
  }

  // HOME, the XDG folders and LOCALAPPDATA in a temporary folder: the QA marker and the real
  // secret store live there.
  test::IsolatedUser user;
  test::HttpsServer server;
  FakeStore store;
};

// With nothing stored, the call has to make an identity, store it and register it. The second call
// must then be served from the cache.
TEST_F(InstallTokenTest, FirstCallRegistersAStoredIdentityAndReusesTheToken) {
  server.on(std::string(vault::kInstallRegisterPath), token_reply("token-1"));

  auto first = token();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "token-1");

  auto sent = server.requests();
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(sent.size(), 1u);
  const auto& reg = sent[0];
  EXPECT_EQ(reg.method, "POST");
  EXPECT_EQ(reg.path, "/v1/install/register");
  EXPECT_EQ(*reg.header("content-type"), "application/json");
  EXPECT_EQ(*reg.header("user-agent"), "Brimla-Mac/1.1.2");
  EXPECT_EQ(*reg.header("accept"), "*/*");
  EXPECT_EQ(body_keys(reg), (std::vector<std::string>{"install_id", "platform", "real_device", "secret"}));
  EXPECT_EQ(body_member(reg, "platform"), R"("windows")");
  EXPECT_EQ(body_member(reg, "real_device"), "true");
  // Compact: no white space anywhere in the body.
  EXPECT_EQ(reg.body.find_first_of(" \n"), std::string::npos);

  // The identity was added (not written over anything) before it was sent, in the record's form.
  ASSERT_TRUE(store.record());
  EXPECT_EQ(store.puts, std::vector<bool>{false});
  auto identity = vault::read_stored(*store.record());
  ASSERT_TRUE(identity);
  // Writing the parsed values out again must give the same text, which rules out extra members,
  // spaces or another member order in the record.
  EXPECT_EQ(*store.record(), stored_text(identity->install_id, identity->secret));
  // The pattern is a version 4 UUID in lower case: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(identity->install_id,
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << identity->install_id;
  // 64 lower-case hex digits stand for 32 bytes.
  EXPECT_TRUE(std::regex_match(identity->secret, std::regex("[0-9a-f]{64}"))) << identity->secret;
  EXPECT_EQ(body_member(reg, "install_id"), fmt::format("\"{}\"", identity->install_id));
  EXPECT_EQ(body_member(reg, "secret"), fmt::format("\"{}\"", identity->secret));

  // The first token still has about 3600 to run, so this call sends nothing and the request count
  // stays at 1.
  auto second = token();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "token-1");
  EXPECT_EQ(server.requests().size(), 1u);
  // The two members have different sources: registered comes from the store, mac from the platform
  // of the cached token. Both "windows" and "mac" give true there, while an empty cache or another
  // spelling gives false.
  EXPECT_EQ(vault::install_status(store), R"({"registered":true,"mac":true})");
}

TEST_F(InstallTokenTest, ForceRefreshesAValidTokenAndReplacesIt) {
  // With a valid identity in place the exchange starts at refresh, so no register reply is queued.
  store.stored = stored_text(kKnownId, kKnownSecret);
  // Replies of a list are handed out in order, the first to the first request.
  server.on(std::string(vault::kInstallRefreshPath),
            std::vector<Reply>{token_reply("old"), token_reply("new")});

  // The cache is empty, so this call refreshes and gets "old". The forced call refreshes again
  // although "old" is still valid, and the third call reads "new" from the cache: three calls, two
  // requests.
  ASSERT_EQ(token().value_or("?"), "old");
  ASSERT_EQ(token(true).value_or("?"), "new");
  ASSERT_EQ(token().value_or("?"), "new");

  auto sent = server.requests();
  ASSERT_EQ(paths_of(sent), (std::vector<std::string>{"/v1/install/refresh", "/v1/install/refresh"}));
  // A refresh carries no real_device member; a first register does.
  EXPECT_EQ(body_keys(sent[1]), (std::vector<std::string>{"install_id", "platform", "secret"}));
  EXPECT_EQ(body_member(sent[1], "install_id"), fmt::format("\"{}\"", kKnownId));
  EXPECT_EQ(body_member(sent[1], "secret"), fmt::format("\"{}\"", kKnownSecret));
  // A refresh that succeeds leaves the stored identity alone, so no write is attempted.
  EXPECT_TRUE(store.puts.empty());
}

// How one call goes for each answer of the service.
TEST_F(InstallTokenTest, RegisterAndRefreshSequences) {
  // What the store holds before the call: nothing, the known identity, or a record that
  // read_stored refuses.
  enum class Start { none, valid, unreadable };
  // One row is one call with an empty cache. In the 409 row the refresh gets 401, the known
  // identity is registered and gets 409, a new identity is written with replace set, and the
  // second register yields "t". That gives the paths R, G, G, real_device in the last two
  // requests, and puts {true}.
  struct Case {
    const char* name;
    Start start;
    std::vector<Reply> refresh;
    std::vector<Reply> reg;
    // Either the token or the error text; the rows do not say which, as both are compared through
    // one expression.
    std::string answer;
    std::vector<std::string> paths;
    std::vector<bool> real_device_sent;  // per request
    std::vector<bool> puts;              // the replace flag of every identity write
  };
  const std::string R(vault::kInstallRefreshPath);
  const std::string G(vault::kInstallRegisterPath);
  // Arrives as a success reply, but its fractional expiry makes read_issued refuse it, so the call
  // ends in "network" like a failed request.
  const Reply bad_body = Reply::json(R"({"token":"t","expires_at":1.5})");
  // clang-format off
  const std::vector<Case> cases = {
      {"refresh issued", Start::valid, {token_reply("t")}, {}, "t", {R}, {false}, {}},
      {"refresh 401 registers the same identity", Start::valid, {status_reply(401)}, {token_reply("t")}, "t",
       {R, G}, {false, true}, {}},
      {"409 makes a new identity and registers once more", Start::valid, {status_reply(401)},
       {status_reply(409), token_reply("t")}, "t", {R, G, G}, {false, true, true}, {true}},
      {"a failed second register keeps the new identity", Start::valid, {status_reply(401)},
       {status_reply(409), status_reply(500)}, "network", {R, G, G}, {false, true, true}, {true}},
      {"a second 409 is not retried", Start::valid, {status_reply(401)}, {status_reply(409)}, "network",
       {R, G, G}, {false, true, true}, {true}},
      {"refresh 409", Start::valid, {status_reply(409)}, {}, "network", {R}, {false}, {}},
      {"refresh 422 is not resent", Start::valid, {status_reply(422)}, {}, "network", {R}, {false}, {}},
      {"refresh 500", Start::valid, {status_reply(500)}, {}, "network", {R}, {false}, {}},
      {"refresh with an unreadable body", Start::valid, {bad_body}, {}, "network", {R}, {false}, {}},
      {"register 401 after a refresh 401", Start::valid, {status_reply(401)}, {status_reply(401)}, "network",
       {R, G}, {false, true}, {}},
      {"nothing stored registers a new identity", Start::none, {}, {token_reply("t")}, "t", {G}, {true}, {false}},
      {"422 resends without real_device", Start::none, {}, {status_reply(422), token_reply("t")}, "t", {G, G},
       {true, false}, {false}},
      {"a second 422 is a failure", Start::none, {}, {status_reply(422)}, "network", {G, G}, {true, false},
       {false}},
      {"an unreadable record is replaced", Start::unreadable, {}, {token_reply("t")}, "t", {G}, {true}, {true}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own server, so the requests recorded belong to that row alone. It is
    // declared before the environment overrides because they need its address, and they are undone
    // before it goes away.
    test::HttpsServer service;
    test::ScopedEnv origin("BRIMLA_TEST_API_ORIGIN", service.origin());
    test::ScopedEnv ca("BRIMLA_TEST_CA_FILE", service.ca_file().string());
    // A path gets replies only when the row lists some; the comparison of paths below shows any
    // request the row did not expect.
    if (!c.refresh.empty()) service.on(R, c.refresh);
    if (!c.reg.empty()) service.on(G, c.reg);
    FakeStore fresh;
    vault::install_forget(fresh);  // empties the process's token cache
    // Seeded after install_forget, which removes the record of the store it is given and would
    // wipe the identity out.
    if (c.start == Start::valid) fresh.stored = stored_text(kKnownId, kKnownSecret);
    // An install id one character short.
    if (c.start == Start::unreadable) fresh.stored = stored_text(kKnownId.substr(1), kKnownSecret);

    auto answer = test::run_task(vault::install_access_token(false, fresh));
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer);
    auto sent = service.requests();
    // Must stop on a mismatch: the loop below indexes real_device_sent by request, and sent.back()
    // needs at least one request.
    ASSERT_EQ(paths_of(sent), c.paths);
    EXPECT_EQ(fresh.puts, c.puts);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // In the 422 row the first register has the member and the resend does not, so the expected
      // flags are {true, false}.
      EXPECT_EQ(body_member(sent[i], "real_device") != "<absent>", c.real_device_sent[i]) << "request " << i;
    }

    // The identity stored at the end is the one the last request carried. It was replaced only by a
    // 409 or an unreadable record; until then the known identity went out.
    auto now_stored = vault::read_stored(fresh.record().value_or(""));
    ASSERT_TRUE(now_stored);
    EXPECT_EQ(body_member(sent.back(), "install_id"), fmt::format("\"{}\"", now_stored->install_id));
    // An empty list of writes means the store kept what it started with, because the identity is
    // changed through put alone here.
    const bool replaced = !c.puts.empty();
    // True only for rows that began with the known identity and wrote nothing. With puts {true}
    // after a 409 the stored id must differ, and rows starting without a valid record must not end
    // with the known one either.
    EXPECT_EQ(now_stored->install_id == kKnownId, c.start == Start::valid && !replaced);
    if (c.start == Start::valid) {
      EXPECT_EQ(body_member(sent[0], "install_id"), fmt::format("\"{}\"", kKnownId));
    }
  }
}

// An exchange that gets no whole answer is "network": nothing is cached, and the identity stays what the
// sequence had stored before it (a new one is stored before its register, and stays).
TEST_F(InstallTokenTest, TransportFailuresAreNetworkAndChangeNothingStored) {
  enum class Failure { refused, timeout, cut_body, dropped };
  struct Case {
    const char* name;
    bool during_register;
    Failure failure;
    bool stored_before;
  };
  const std::string R(vault::kInstallRefreshPath);
  const std::string G(vault::kInstallRegisterPath);
  // clang-format off
  for (const auto& c : std::vector<Case>{
           {"refresh: connection refused", false, Failure::refused, true},
           {"refresh: time limit passed", false, Failure::timeout, true},
           {"refresh: body cut off", false, Failure::cut_body, true},
           {"register after a refused refresh: connection closed unanswered", true, Failure::dropped, true},
           {"register after a refused refresh: time limit passed", true, Failure::timeout, true},
           {"register after a refused refresh: body cut off", true, Failure::cut_body, true},
           {"first register: connection refused", true, Failure::refused, false}}) {
    // clang-format on
    SCOPED_TRACE(c.name);
    test::HttpsServer service;
    std::string origin = service.origin();
    test::ScopedEnv ca("BRIMLA_TEST_CA_FILE", service.ca_file().string());
    test::ScopedEnv limit("BRIMLA_TEST_API_TIMEOUT_MS", "300");
    Reply failing = token_reply("t");
    if (c.failure == Failure::timeout) failing.delay = 3s;
    if (c.failure == Failure::cut_body) failing.cut_after = 5;
    if (c.failure == Failure::dropped) failing.drop = true;
    if (c.during_register) {
      service.on(R, status_reply(401));
      service.on(G, failing);
    } else {
      service.on(R, failing);
    }
    if (c.failure == Failure::refused) service.stop();  // nothing listens on its port any more
    test::ScopedEnv api("BRIMLA_TEST_API_ORIGIN", origin);

    FakeStore fresh;
    vault::install_forget(fresh);
    const std::string before = stored_text(kKnownId, kKnownSecret);
    if (c.stored_before) fresh.stored = before;

    auto answer = test::run_task(vault::install_access_token(false, fresh));
    EXPECT_EQ(answer ? *answer : answer.error(), "network");
    EXPECT_FALSE(vault::lock_install_cache()->token);
    if (c.stored_before) {
      EXPECT_EQ(fresh.record(), before);
      EXPECT_TRUE(fresh.puts.empty());
    } else {
      EXPECT_EQ(fresh.puts, std::vector<bool>{false});
      EXPECT_TRUE(vault::read_stored(fresh.record().value_or("")));
    }
    if (c.failure != Failure::refused) {
      const std::vector<std::string> expected =
          c.during_register ? std::vector<std::string>{R, G} : std::vector<std::string>{R};
      EXPECT_EQ(paths_of(service.requests()), expected);
    }
  }
}

// The identity has to be safely stored before it is sent. Otherwise the service would know an
// install whose secret is lost at the next start.
TEST_F(InstallTokenTest, StoreFailuresAreAnsweredWithTheStoresTexts) {
  struct Case {
    const char* name;
    bool read_fails;
    bool stored_valid;
    std::optional<std::string> put_error;
    std::string answer;
  };
  // Not used by the rows below, which must send nothing. It answers the register request of the
  // last part of this test.
  server.on(std::string(vault::kInstallRegisterPath), status_reply(409));
  for (const auto& c : std::vector<Case>{
           {"unreadable store", true, true, std::nullopt, "keychain_unavailable"},
           {"unusable on write", false, false, "keychain_unavailable", "keychain_unavailable"},
           {"write failed", false, false, "keychain write failed", "keychain write failed"},
           {"written meanwhile by another process", false, false, "keychain item exists",
            "keychain item exists"},
       }) {
    SCOPED_TRACE(c.name);
    // No row here obtains a token, so the process's cache stays empty and needs no clearing
    // between rows.
    FakeStore failing;
    failing.read_fails = c.read_fails;
    // The row about another process is played through this error as well: the store looks empty
    // when read, and the add is then refused.
    failing.put_error = c.put_error;
    if (c.stored_valid) failing.stored = stored_text(kKnownId, kKnownSecret);
    auto answer = test::run_task(vault::install_access_token(false, failing));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
    // The server is shared by all rows and its list only grows, so a request from an earlier row
    // would show here too.
    EXPECT_TRUE(server.requests().empty()) << "nothing may be sent";
    if (c.stored_valid) {
      // A store that cannot be read must not be taken for an empty one, or a good identity would
      // be overwritten.
      EXPECT_EQ(failing.stored, stored_text(kKnownId, kKnownSecret));
    }
  }

  // A failed write of the replacement after a 409 is the answer too, and no second register goes out.
  FakeStore conflicted;
  conflicted.stored = stored_text(kKnownId, kKnownSecret);
  conflicted.put_error = "keychain write failed";
  // 401 on refresh leads to a register, which gets the 409 queued above. That calls for a new
  // identity, and writing it fails.
  server.on(std::string(vault::kInstallRefreshPath), status_reply(401));
  auto answer = test::run_task(vault::install_access_token(false, conflicted));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "keychain write failed");
  EXPECT_EQ(paths_of(server.requests()),
            (std::vector<std::string>{"/v1/install/refresh", "/v1/install/register"}));
}

// Ten calls start with an empty cache and store. Without sharing, each could make its own identity
// and send its own register.
TEST_F(InstallTokenTest, ConcurrentCallersShareOneExchange) {
  Reply slow = token_reply("shared");
  // Keeps the first exchange open long enough for the other callers to arrive while it is still
  // under way.
  slow.delay = 300ms;
  server.on(std::string(vault::kInstallRegisterPath), slow);

  constexpr int kCallers = 10;
  std::mutex m;
  std::vector<std::string> answers;
  std::atomic<int> finished{0};
  // Everything comes in as parameters, which are copied into the coroutine frame. Captures would
  // stay in the lambda object and be reached through it after each suspension.
  auto call = [](FakeStore* s, std::mutex* guard, std::vector<std::string>* out,
                 std::atomic<int>* count) -> asio::awaitable<void> {
    auto answer = co_await vault::install_access_token(false, *s);
    {
      std::lock_guard lock(*guard);
      out->push_back(answer ? *answer : "error: " + answer.error());
    }
    // Raised after the answer is in the list and the lock is released. Once the test thread reads
    // 10 here, all answers are there and the list can be read without the lock.
    ++*count;
  };
  for (int i = 0; i < kCallers; ++i) base::spawn_task(call(&store, &m, &answers, &finished));
  // An upper bound, so that a caller that never finishes fails the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (finished.load() < kCallers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(finished.load(), kCallers);
  // Failures are stored with an "error: " prefix, so one failed caller shows up with its text in
  // this comparison.
  EXPECT_EQ(answers, std::vector<std::string>(kCallers, "shared"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InstallTokenTest, ATokenCloseToItsEndIsNotReused) {
  struct Case {
    std::uint64_t expires_at;
    std::uint64_t now;
    bool fresh;
  };
  // More than 120 must be left: 1120 at 1000 is refused, 1121 is accepted. The other rows sit
  // where unsigned arithmetic would wrap: 5 - 1000 would look like a huge remainder, and
  // UINT64_MAX - 50 + 120 would come out as 69.
  for (auto c : std::initializer_list<Case>{{1000 + 120, 1000, false},
                                            {1000 + 121, 1000, true},
                                            {5, 1000, false},
                                            {UINT64_MAX, UINT64_MAX - 50, false},
                                            {UINT64_MAX, 0, true}}) {
    EXPECT_EQ(vault::token_still_fresh(c.expires_at, c.now), c.fresh) << c.expires_at << " at " << c.now;
  }

  // A token that has already expired is still answered, and the platform is compared exactly.
  server.on(std::string(vault::kInstallRegisterPath), Reply::json(issued_text("stale", 5, "Windows")));
  // The array form of a reply, with an empty token and no platform. It is valid input, so the
  // second call must succeed with it.
  server.on(std::string(vault::kInstallRefreshPath), Reply::json(R"(["", 99])"));
  ASSERT_EQ(token().value_or("?"), "stale");
  EXPECT_EQ(vault::install_status(store), R"({"registered":true,"mac":false})");
  // The cached token ended at 5, so this call may not reuse it and goes to refresh with the
  // identity stored by the first call.
  auto again = token();
  // Checked on its own because the expected token is empty, which would otherwise be easy to
  // confuse with no answer.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "");
  EXPECT_EQ(paths_of(server.requests()),
            (std::vector<std::string>{"/v1/install/register", "/v1/install/refresh"}));
  // Still false, now because the refreshed token names no platform at all.
  EXPECT_EQ(vault::install_status(store), R"({"registered":true,"mac":false})");
}

TEST_F(InstallTokenTest, ForgetClearsTheIdentityAndTheCache) {
  EXPECT_EQ(vault::install_status(store), R"({"registered":false,"mac":false})");
  // One queued reply answers both register requests of this test.
  server.on(std::string(vault::kInstallRegisterPath), token_reply("first", "mac"));
  ASSERT_TRUE(token());
  auto first_identity = vault::read_stored(store.record().value_or(""));
  ASSERT_TRUE(first_identity);
  EXPECT_EQ(vault::install_status(store), R"({"registered":true,"mac":true})");

  vault::install_forget(store);
  // Both halves are reset: registered by the removed record, mac by the emptied cache.
  EXPECT_EQ(vault::install_status(store), R"({"registered":false,"mac":false})");
  EXPECT_FALSE(store.record());

  // The next call cannot use the cache: it makes and registers a new identity.
  ASSERT_TRUE(token());
  auto sent = server.requests();
  ASSERT_EQ(paths_of(sent), (std::vector<std::string>{"/v1/install/register", "/v1/install/register"}));
  auto second_identity = vault::read_stored(store.record().value_or(""));
  ASSERT_TRUE(second_identity);
  // A new id shows that nothing of the old identity was kept in memory after the forget.
  EXPECT_NE(second_identity->install_id, first_identity->install_id);
  EXPECT_EQ(body_member(sent[1], "install_id"), fmt::format("\"{}\"", second_identity->install_id));

  // A store that cannot be read counts as not registered.
  FakeStore broken;
  broken.read_fails = true;
  // The cached token of the second register is still there, so mac stays true while the unreadable
  // store turns registered to false.
  EXPECT_EQ(vault::install_status(broken), R"({"registered":false,"mac":true})");
}

// The commands as the router calls them, with the identity in the real secret store.
TEST_F(InstallTokenTest, TheCommandsKeepTheIdentityInTheSecretStore) {
  // Reads the item straight from the secret store, past the install code, to show where the
  // commands put it. An item that is not present yields no identity, whatever its bytes.
  auto stored_identity = [] {
    vault::KeychainRead item = vault::keychain_get(vault::kInstallSessionItem);
    std::string text(reinterpret_cast<const char*>(item.value.data()), item.value.size());
    return item.present() ? vault::read_stored(text) : std::nullopt;
  };
  server.on(std::string(vault::kInstallRegisterPath), token_reply("first", "mac"));
  // Without a store argument the functions use the real secret store, which lives in this test's
  // temporary folder and starts empty.
  EXPECT_EQ(vault::install_status(), R"({"registered":false,"mac":false})");

  auto first = test::run_task(vault::install_access_token(false));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "first");
  auto identity = stored_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(body_member(server.requests().at(0), "install_id"), fmt::format("\"{}\"", identity->install_id));
  EXPECT_EQ(vault::install_status(), R"({"registered":true,"mac":true})");

  vault::install_forget();
  EXPECT_EQ(vault::install_status(), R"({"registered":false,"mac":false})");
  // Checks that the item reads as absent and not merely as unreadable, which would make the next
  // call fail.
  EXPECT_TRUE(vault::keychain_get(vault::kInstallSessionItem).absent());

  ASSERT_TRUE(test::run_task(vault::install_access_token(false)));
  auto second = stored_identity();
  ASSERT_TRUE(second);
  EXPECT_NE(second->install_id, identity->install_id);
  EXPECT_EQ(paths_of(server.requests()),
            (std::vector<std::string>{"/v1/install/register", "/v1/install/register"}));
}

TEST_F(InstallTokenTest, ADamagedItemAnswersKeychainUnavailableUntilForgotten) {
  server.on(std::string(vault::kInstallRegisterPath), token_reply("fresh"));
  // A proper write first creates the folder and the file, so the damage below hits the very path
  // the store reads.
  ASSERT_TRUE(vault::keychain_set(vault::kInstallSessionItem, stored_text(kKnownId, kKnownSecret)));
  auto folder = vault::keychain_dir(vault::kInstallSessionItem);
  ASSERT_TRUE(folder);
  auto item = vault::keychain_item_path(*folder, vault::kInstallSessionItem);
  ASSERT_TRUE(item);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next read.
  std::ofstream(*item, std::ios::binary | std::ios::trunc) << "not a protected record";

  // Two attempts, so that a first failure that quietly dropped or replaced the item would be
  // noticed by the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = test::run_task(vault::install_access_token(false));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "keychain_unavailable");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(vault::install_status(), R"({"registered":false,"mac":false})");
  std::ifstream kept(*item, std::ios::binary);
  // The damaged file is left byte for byte as it was; replacing it is left to an explicit forget.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a protected record");

  // Forgetting deletes the item even though it cannot be read, and the next call finds an absent
  // item and registers.
  vault::install_forget();
  auto after = test::run_task(vault::install_access_token(false));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, "fresh");
}

TEST_F(InstallTokenTest, RealDeviceFollowsTheQaMarkerAndVariable) {
  struct Case {
    std::optional<std::string> variable;
    bool real;
  };
  // Unset, empty, "0" and a byte that is not valid UTF-8 all count as a real device. Other text
  // marks a QA run, even "no" and "false".
  for (const auto& c : std::vector<Case>{{std::nullopt, true},
                                         {"", true},
                                         {"0", true},
                                         {"\xff", true},
                                         {"1", false},
                                         {"no", false},
                                         {"false", false}}) {
    test::ScopedEnv qa("BRIMLA_QA_RUN", c.variable);
    EXPECT_EQ(vault::real_device(), c.real) << c.variable.value_or("<unset>");
    // The last argument asks for real_device, and the register path honours it. The exact text
    // compared below also fixes the member order and the absence of spaces.
    std::string body = vault::build_install_body(vault::kInstallRegisterPath, vault::Stored("i", "s"), true);
    EXPECT_EQ(body, fmt::format(R"({{"install_id":"i","platform":"windows","real_device":{},"secret":"s"}})",
                                c.real ? "true" : "false"));
  }
  // The marker decides first, whatever the variable says; a folder counts as well as a file.
  auto marker = user.home() / "Library/Application Support/ai.brimla.mac/qa-run";
  std::filesystem::create_directories(marker);
  // On its own "0" would mean a real device, so the false below can come only from the marker.
  test::ScopedEnv qa("BRIMLA_QA_RUN", "0");
  EXPECT_FALSE(vault::real_device());
  // real_device is asked for here too, but the refresh path leaves it out.
  EXPECT_EQ(vault::build_install_body(vault::kInstallRefreshPath, vault::Stored("i", "s"), true),
            R"({"install_id":"i","platform":"windows","secret":"s"})");
}

TEST(InstallService, ExchangesUseTheServiceConventions) {
  // With the override removed, the origin must fall back to the one from the deployment settings.
  test::ScopedEnv origin("BRIMLA_TEST_API_ORIGIN", std::nullopt);
  EXPECT_EQ(vault::service_api_origin(), deployment::kApiOrigin);
  auto client = vault::service_api_client();
  EXPECT_EQ(client.user_agent, "Brimla-Mac/1.1.2");
  EXPECT_EQ(client.timeout, 30s);
  EXPECT_EQ(client.max_redirects, 10);
}

TEST(InstallRecords, StoredIdentityReading) {
  const std::string id(kKnownId);
  const std::string secret(kKnownSecret);
  std::string upper = secret;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string text;
    bool valid;
  };
  // Accepted are an object in any member order with unknown members ignored, and an array of
  // exactly two strings. Refused are an id of 35 characters, a secret of 63 digits or with a "g",
  // a repeated, missing or non-string member, and text after the JSON.
  for (const auto& c : std::vector<Case>{
           {stored_text(id, secret), true},
           {fmt::format(R"(["{}","{}"])", id, secret), true},
           {fmt::format(R"( {{"secret":"{}","extra":[1],"install_id":"{}"}} )", secret, id), true},
           {stored_text(id, upper), true},
           {stored_text(std::string(36, 'x'), secret), true},  // the inner form of the id is not checked
           {stored_text(id.substr(1), secret), false},
           {stored_text(id, secret.substr(1) + "g"), false},
           {stored_text(id, secret.substr(1)), false},
           {fmt::format(R"({{"install_id":"{}","install_id":"{}","secret":"{}"}})", id, id, secret), false},
           {fmt::format(R"({{"install_id":"{}"}})", id), false},
           {fmt::format(R"({{"install_id":"{}","secret":5}})", id), false},
           {fmt::format(R"(["{}","{}",1])", id, secret), false},
           {stored_text(id, secret) + "x", false},
           {"not json", false},
       }) {
    auto read = vault::read_stored(c.text);
    EXPECT_EQ(read.has_value(), c.valid) << c.text;
    if (read) {
      // Whatever form was read, the record is written back as the compact object.
      EXPECT_EQ(vault::write_stored(*read), stored_text(read->install_id, read->secret)) << c.text;
    }
  }
  auto upper_read = vault::read_stored(stored_text(id, upper));
  ASSERT_TRUE(upper_read);
  // The secret's letter case is kept, since a changed secret would no longer be the one that was
  // registered.
  EXPECT_EQ(upper_read->secret, upper);
}

TEST(InstallRecords, TokenReplyReading) {
  // The defaults let a refused row give just its text and false; the remaining fields are not
  // compared for it.
  struct Case {
    std::string text;
    bool readable;
    std::string token = "";
    std::uint64_t expires_at = 0;
    std::optional<std::string> platform = std::nullopt;
  };
  // The expiry must be an unsigned 64-bit integer written as one: 18446744073709551615 is accepted
  // and one more is refused, as are 7.0 and 1e3 although their values are whole. Unknown members
  // are ignored, repeated known ones refused, and a null platform equals a missing one.
  for (const auto& c : std::vector<Case>{
           {R"({"token":"t","expires_at":7,"platform":"mac"})", true, "t", 7, "mac"},
           {R"({"expires_at":18446744073709551615,"token":"","other":{"x":1}})", true, "", UINT64_MAX},
           {R"({"token":"t","expires_at":7,"platform":null})", true, "t", 7},
           {R"(["t",7])", true, "t", 7},
           {R"(["t",7,"windows"])", true, "t", 7, "windows"},
           {R"(["t",7,null])", true, "t", 7},
           {R"( {"token":"t","expires_at":7}  )", true, "t", 7},
           {R"({"token":"t","expires_at":-1})", false},
           {R"({"token":"t","expires_at":1.5})", false},
           {R"({"token":"t","expires_at":7.0})", false},
           {R"({"token":"t","expires_at":1e3})", false},
           {R"({"token":"t","expires_at":18446744073709551616})", false},
           {R"({"token":"t","expires_at":"7"})", false},
           {R"({"token":"t","token":"u","expires_at":7})", false},
           {R"({"token":"t","expires_at":7,"expires_at":8})", false},
           {R"({"expires_at":7})", false},
           {R"({"token":5,"expires_at":7})", false},
           {R"({"token":"t","expires_at":7,"platform":3})", false},
           {R"(["t"])", false},
           {R"(["t",7,"mac",1])", false},
           {R"({"token":"t","expires_at":7} x)", false},
           {"", false},
       }) {
    auto read = vault::read_issued(c.text);
    ASSERT_EQ(read.has_value(), c.readable) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->token, c.token) << c.text;
    EXPECT_EQ(read->expires_at, c.expires_at) << c.text;
    EXPECT_EQ(read->platform, c.platform) << c.text;
  }
}

TEST(InstallIdentity, GeneratedIdentitiesAreNewEachTime) {
  auto a = vault::generate_install_identity();
  auto b = vault::generate_install_identity();
  EXPECT_NE(a.install_id, b.install_id);
  EXPECT_NE(a.secret, b.secret);
  // A generated identity must pass the reader's own checks, or the next start would find an
  // unreadable record and replace it.
  EXPECT_TRUE(vault::read_stored(vault::write_stored(a)));
}

}  // namespace
