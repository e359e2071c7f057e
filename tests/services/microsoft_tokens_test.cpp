#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "services/microsoft/auth_store.h"
#include "services/microsoft/connect.h"
#include "services/microsoft/fresh_token.h"
#include "services/microsoft/token_reply.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"

namespace services {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// The text is compared whole, so the order of the keys is part of the format. The largest 64-bit
// value must keep all its digits, which a detour through a double would round, and the blanks
// around the account are kept, not trimmed.
TEST(StoredAuth, WritesTheRecordInItsOrderAndReadsItBack) {
  StoredAuth auth;
  auth.access_token = "a\"t";
  auth.refresh_token = "";
  auth.expires_at = UINT64_MAX;
  auth.account = " Someone ";
  auth.account_id = "id-1";
  const std::string text = write_stored_auth(auth);
  EXPECT_EQ(
      text,
      R"({"access_token":"a\"t","refresh_token":"","expires_at":18446744073709551615,"account":" Someone ",)"
      R"("account_id":"id-1"})");
  auto back = read_stored_auth(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, "a\"t");
  EXPECT_EQ(back->expires_at, UINT64_MAX);
  EXPECT_EQ(back->account, " Someone ");
  EXPECT_EQ(back->account_id, "id-1");
}

// Of the five keys only account_id may be absent, and it then reads as empty; a null there is
// refused all the same. Unknown keys and another order do no harm. A repeated key, a negative or
// fractional expiry, or a number in quotes makes the whole record unreadable, so no half-filled
// record reaches the caller.
TEST(StoredAuth, ReadsOnlyWholeRecords) {
  struct Case {
    const char* text;
    std::optional<std::string> account_id;  // nothing: unreadable
  };
  for (
      auto c : std::initializer_list<Case>{
          {R"({"access_token":"a","refresh_token":"r","expires_at":5,"account":"x"})", ""},
          {R"({"extra":[1],"account_id":"i","account":"","expires_at":0,"refresh_token":"","access_token":""})",
           "i"},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5})", std::nullopt},
          {R"({"access_token":"a","expires_at":5,"account":"x"})", std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5,"account":"x","account":"y"})",
           std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_at":-1,"account":"x"})", std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5.5,"account":"x"})", std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_at":"5","account":"x"})", std::nullopt},
          {R"({"access_token":"a","refresh_token":null,"expires_at":5,"account":"x"})", std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_at":5,"account":"x","account_id":null})",
           std::nullopt},
          {R"(["a","r",5,"x","i"])", std::nullopt},
          {"", std::nullopt},
      }) {
    auto auth = read_stored_auth(c.text);
    ASSERT_EQ(auth.has_value(), c.account_id.has_value()) << c.text;
    if (!auth) continue;
    EXPECT_EQ(auth->account_id, *c.account_id) << c.text;
  }
}

// Here null counts as absent for refresh_token and expires_in, unlike in the stored record, and
// the lifetime then defaults to 3600 seconds. The access token has no default. A field of the
// wrong type spoils the whole reply instead of falling back to the default.
TEST(TokenReply, DefaultsWhatTheServiceLeavesOut) {
  struct Case {
    const char* body;
    bool readable;
    std::optional<std::string> refresh;
    std::uint64_t expires_in;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"access_token":"a"})", true, std::nullopt, 3600},
           {R"({"access_token":"a","refresh_token":null,"expires_in":null,"token_type":"Bearer"})", true,
            std::nullopt, 3600},
           {R"({"access_token":"a","refresh_token":"r","expires_in":60})", true, "r", 60},
           {R"({"access_token":"a","expires_in":18446744073709551615})", true, std::nullopt, UINT64_MAX},
           {R"({"access_token":"a","expires_in":-5})", false, std::nullopt, 0},
           {R"({"access_token":"a","expires_in":"60"})", false, std::nullopt, 0},
           {R"({"access_token":null})", false, std::nullopt, 0},
           {R"({"refresh_token":"r"})", false, std::nullopt, 0},
           {R"({"access_token":"a","access_token":"b"})", false, std::nullopt, 0},
           {R"(["a"])", false, std::nullopt, 0},
       }) {
    auto reply = read_token_reply(c.body);
    ASSERT_EQ(reply.has_value(), c.readable) << c.body;
    if (!reply) continue;
    EXPECT_EQ(reply->refresh_token, c.refresh) << c.body;
    EXPECT_EQ(reply->expires_in, c.expires_in) << c.body;
  }
  EXPECT_EQ(expiry_after(1000, 3600), 4600u);
  // The sum stops at the largest value instead of wrapping: 1000 + (UINT64_MAX - 999) is one too
  // many, and wrapped to 0 it would make a long-lived token look expired.
  EXPECT_EQ(expiry_after(1000, UINT64_MAX - 999), UINT64_MAX);
  EXPECT_EQ(expiry_after(1000, UINT64_MAX), UINT64_MAX);
}

TEST(MicrosoftStatus, AnswersTheStoredAccountOrNotConnected) {
  test::FakeMicrosoftAuthStore store;
  EXPECT_EQ(microsoft_status(store), R"({"connected":false,"account":"","accountId":""})");
  store.put_fresh("token", "id-7");
  EXPECT_EQ(microsoft_status(store),
            R"({"connected":true,"account":"someone@example.test","accountId":"id-7"})");
  // A store that cannot be read looks the same to the caller as an empty one; the status has no
  // error form.
  store.read_fails = true;
  EXPECT_EQ(microsoft_status(store), R"({"connected":false,"account":"","accountId":""})");
}

// The snapshot is compared with the generation both before and after the write. The second block
// stops at the first comparison, with no save at all. The third gets past it and is caught by the
// second, after one save that then has to be undone. With only the first check, a disconnect
// during the write would leave the tokens behind.
TEST(SaveMicrosoftAuth, WritesNothingForAUserWhoLeft) {
  StoredAuth auth;
  auth.access_token = "a";
  {
    test::FakeMicrosoftAuthStore store;
    const auto snapshot = store.generation().snapshot();
    EXPECT_TRUE(save_microsoft_auth(store, auth, snapshot));
    EXPECT_EQ(store.record()->access_token, "a");
    store.save_error = "keychain write failed";
    EXPECT_EQ(save_microsoft_auth(store, auth, snapshot).error(), "keychain write failed");
  }
  {
    test::FakeMicrosoftAuthStore store;
    const auto snapshot = store.generation().snapshot();
    store.generation().advance();
    EXPECT_EQ(save_microsoft_auth(store, auth, snapshot).error(), "cancelled");
    EXPECT_EQ(store.saves(), 0);
  }
  {
    // The disconnect lands while the item is written: it is deleted again.
    test::FakeMicrosoftAuthStore store;
    const auto snapshot = store.generation().snapshot();
    // The hook runs inside the save, which puts the disconnect exactly between the two comparisons
    // without a second thread.
    store.after_save = [&] { store.generation().advance(); };
    EXPECT_EQ(save_microsoft_auth(store, auth, snapshot).error(), "cancelled");
    EXPECT_EQ(store.saves(), 1);
    EXPECT_FALSE(store.bytes());
  }
}

// Returns within a few milliseconds of a change of the whole-second clock, which leaves the caller
// nearly a full second in which unix_now() stays the same.
void wait_for_next_second() {
  const std::uint64_t now = base::unix_now();
  while (base::unix_now() == now) std::this_thread::sleep_for(2ms);
}

class FreshTokenTest : public testing::Test {
 protected:
  std::expected<std::string, std::string> fresh() { return test::run_task(microsoft_fresh_token(store)); }

  // Sets up a record directly, without going through save_microsoft_auth. It does not count in
  // saves(), so a test that starts with it can still expect zero saves.
  void put(std::string access, std::string refresh, std::uint64_t expires_at) {
    StoredAuth auth;
    auth.access_token = std::move(access);
    auth.refresh_token = std::move(refresh);
    auth.expires_at = expires_at;
    auth.account = "someone";
    auth.account_id = "id-1";
    store.put(auth);
  }

  // Holds the token requests since the fixture was made, not just the latest, so a loop has to
  // compare counts from before and after.
  std::vector<test::Request> refreshes() { return server.http().requests(test::MicrosoftServer::kTokenPath); }

  test::MicrosoftServer server;
  test::FakeMicrosoftAuthStore store;
};

// More than 120 seconds left means reuse: 121 returns the old token, 120 already refreshes. An
// empty access token forces a refresh even with a day left. Only a 400 or 401, or the lack of a
// refresh token, counts as the end of the sign-in and deletes the record. Other failures answer
// "network" and leave the record alone, so that a later try can still succeed.
TEST_F(FreshTokenTest, ReusesOrRefreshesTheStoredToken) {
  enum class After { kept, replaced, deleted };
  struct Case {
    const char* name;
    const char* access;
    const char* refresh;
    std::int64_t expires_in;  // from now
    std::optional<Reply> reply;
    std::expected<std::string, std::string> answer;
    After after;
    const char* stored_refresh = "";  // when replaced
  };
  // When a reply brings no refresh token, or an empty one, the old r1 has to be carried over;
  // storing the empty one would end the sign-in at the next refresh.
  const std::string fine = R"({"access_token":"new","refresh_token":"r2","expires_in":600})";
  for (const auto& c : std::initializer_list<Case>{
           {"121 s left", "old", "r1", 121, std::nullopt, "old", After::kept},
           {"120 s left", "old", "r1", 120, Reply::json(fine), "new", After::replaced, "r2"},
           {"empty access token", "", "r1", 86400, Reply::json(fine), "new", After::replaced, "r2"},
           {"no refresh token", "old", "", 10, std::nullopt, std::unexpected("expired"), After::deleted},
           {"refused 400", "old", "r1", 0, Reply::json("{}", 400), std::unexpected("expired"),
            After::deleted},
           {"refused 401", "old", "r1", 0, Reply::json("{}", 401), std::unexpected("expired"),
            After::deleted},
           {"forbidden 403", "old", "r1", 0, Reply::json("{}", 403), std::unexpected("network"), After::kept},
           {"server 500", "old", "r1", 0, Reply::json("{}", 500), std::unexpected("network"), After::kept},
           {"unreadable", "old", "r1", 0, Reply::json(R"({"token":"x"})"), std::unexpected("network"),
            After::kept},
           {"no new refresh token", "old", "r1", 0, Reply::json(R"({"access_token":"new"})"), "new",
            After::replaced, "r1"},
           {"empty new refresh token", "old", "r1", 0,
            Reply::json(R"({"access_token":"new","refresh_token":""})"), "new", After::replaced, "r1"},
       }) {
    SCOPED_TRACE(c.name);
    const std::size_t before = refreshes().size();
    // Rows at the two-minute boundary start right after a second begins, so the clock cannot move on
    // between storing the record and judging it.
    if (c.expires_in == 120 || c.expires_in == 121) wait_for_next_second();
    // The sum is made in signed arithmetic because expires_in is signed; the clock value is far
    // larger than any offset in the rows, so the result fits the unsigned field.
    put(c.access, c.refresh,
        static_cast<std::uint64_t>(static_cast<std::int64_t>(base::unix_now()) + c.expires_in));
    const std::string stored_before = *store.bytes();
    if (c.reply) server.http().on(std::string(test::MicrosoftServer::kTokenPath), *c.reply);

    EXPECT_EQ(test::outcome(fresh()), test::outcome(c.answer));
    // A row without a reply must not reach the server at all, so its count stays where it was.
    EXPECT_EQ(refreshes().size(), before + (c.reply ? 1 : 0));
    switch (c.after) {
      case After::kept:
        EXPECT_EQ(store.bytes(), stored_before);
        break;
      case After::deleted:
        EXPECT_FALSE(store.bytes());
        break;
      case After::replaced: {
        auto now = store.record();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->access_token, "new");
        EXPECT_EQ(now->refresh_token, c.stored_refresh);
        // The token reply names no account, so both account fields must come over from the old
        // record.
        EXPECT_EQ(now->account, "someone");
        EXPECT_EQ(now->account_id, "id-1");
        break;
      }
    }
  }
}

TEST_F(FreshTokenTest, RefreshSendsTheFormAndStoresTheNewExpiry) {
  // An expiry of 0 lies far in the past and forces the refresh.
  put("old", "r1", 0);
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json(R"({"access_token":"new"})"));
  const std::uint64_t start = base::unix_now();
  ASSERT_EQ(test::outcome(fresh()), "ok new");
  const std::uint64_t end = base::unix_now();

  auto sent = refreshes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(*sent[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(*sent[0].header("user-agent"), "Brimla-Desktop/1.1.2");
  // The parsed pairs are compared as a list, so their order counts too.
  EXPECT_EQ(base::parse_form_urlencoded(sent[0].body),
            (std::vector<base::FormPair>{{"client_id", std::string(deployment::kMicrosoftClientId)},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", "r1"},
                                         {"scope", "Files.Read User.Read offline_access"}}));
  // Parsing turns both + and %20 into a space, so only the raw body can show that the spaces of
  // the scope were sent as plus signs.
  EXPECT_NE(sent[0].body.find("scope=Files.Read+User.Read+offline_access"), std::string::npos);
  auto now = store.record();
  ASSERT_TRUE(now);
  // The reply gives no lifetime, so the default of 3600 seconds applies. The clock may tick during
  // the call, hence a range from the time before it to the time after it instead of one exact
  // value.
  EXPECT_GE(now->expires_at, start + 3600);
  EXPECT_LE(now->expires_at, end + 3600);
}

// Three states lead to the same answer: an empty store, a failed read, and a text that lacks
// required keys. None of them may cause a token request, since there is no refresh token to send.
TEST_F(FreshTokenTest, NoReadableRecordIsNotConnected) {
  EXPECT_EQ(test::outcome(fresh()), "error not_connected");
  store.put_fresh("t");
  store.read_fails = true;
  EXPECT_EQ(test::outcome(fresh()), "error not_connected");
  store.read_fails = false;
  // Writes the text as it is, past write_stored_auth, which is how an incomplete record gets into
  // the store.
  ASSERT_TRUE(store.save(R"({"access_token":"t"})"));
  EXPECT_EQ(test::outcome(fresh()), "error not_connected");
  EXPECT_TRUE(store.bytes()) << "an unreadable record stays until a sign-in or disconnect replaces it";
  EXPECT_TRUE(refreshes().empty());
}

TEST_F(FreshTokenTest, OneRefreshServesEveryoneWaiting) {
  put("old", "r1", 0);
  Reply slow = Reply::json(R"({"access_token":"new","expires_in":3600})");
  // The delay keeps the first refresh open long enough for the other callers to arrive while it
  // runs. One that comes later still finds the new token in the store with about an hour left, so
  // the count of one does not hang on the timing.
  slow.delay = 300ms;
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), slow);
  auto first = std::async(std::launch::async, [&] { return fresh(); });
  auto second = std::async(std::launch::async, [&] { return fresh(); });
  auto third = std::async(std::launch::async, [&] { return fresh(); });
  EXPECT_EQ(test::outcome(first.get()), "ok new");
  EXPECT_EQ(test::outcome(second.get()), "ok new");
  EXPECT_EQ(test::outcome(third.get()), "ok new");
  EXPECT_EQ(refreshes().size(), 1u);
}

TEST_F(FreshTokenTest, ADisconnectDuringTheRefreshStoresNothing) {
  put("old", "r1", 0);
  // The handler runs after the request was sent and before its reply is read, so the refresh
  // started under a generation that is out of date when the new token arrives. The new token must
  // then be dropped before any write, hence zero saves.
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), [&](const test::Request&) {
    store.generation().advance();
    return Reply::json(R"({"access_token":"new"})");
  });
  EXPECT_EQ(test::outcome(fresh()), "error cancelled");
  EXPECT_EQ(store.saves(), 0);
}

// A 400 would normally delete the record and answer "expired". Here the record in the store is no
// longer the one the refusal was about, so deleting it would undo the new sign-in. The changed
// generation therefore has to win over the refusal, and the answer is "cancelled".
TEST_F(FreshTokenTest, ARefusedRefreshKeepsTheSignInMadeAfterADisconnect) {
  put("old", "r1", 0);
  // While the refresh is under way the user disconnects and signs in again.
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), [&](const test::Request&) {
    EXPECT_TRUE(microsoft_disconnect(store));
    store.put_fresh("newer");
    return Reply::json(R"({"error":"invalid_grant"})", 400);
  });
  EXPECT_EQ(test::outcome(fresh()), "error cancelled");
  auto kept = store.record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, "newer");
}

TEST_F(FreshTokenTest, ASignInStoredWhileTheRefusedRefreshDecidesIsKept) {
  put("old", "r1", 0);
  server.http().on(std::string(test::MicrosoftServer::kTokenPath),
                   Reply::json(R"({"error":"invalid_grant"})", 400));
  std::future<std::expected<std::string, std::string>> call;
  {
    // Another writer holds the store from before the refusal arrives; the refresh cannot decide until it
    // is done, and that writer disconnects and signs in again meanwhile.
    auto writer = store.hold_writes();
    call = std::async(std::launch::async, [&] { return fresh(); });
    ASSERT_TRUE(server.http().wait_for_requests(1, 20s));
    EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout) << "the refresh decided without the lock";
    EXPECT_TRUE(microsoft_disconnect(store));
    store.put_fresh("newer");
  }
  EXPECT_EQ(test::outcome(call.get()), "error cancelled");
  auto kept = store.record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, "newer");
}

}  // namespace
}  // namespace services
