#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "base/url.h"
#include "services/google_drive/auth_store.h"
#include "services/google_drive/sign_in.h"
#include "services/google_drive/token.h"
#include "services/microsoft/pkce.h"
#include "shell/oauth_handoff_sender.h"
#include "state/connect_generation.h"
#include "support/files.h"
#include "support/google_drive_env.h"
#include "support/run_task.h"

namespace services::google_drive {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Gives the first match. The marker for a missing name keeps it apart from a pair whose value is
// empty.
std::string query_value(const base::Url& url, std::string_view name) {
  for (const auto& pair : url.query_pairs()) {
    if (pair.name == name) return pair.value;
  }
  return "<absent>";
}

// Keeps the order of the pairs, so tests can check fields by position and notice an extra one.
std::vector<base::FormPair> form_of(const test::Request& request) {
  return base::parse_form_urlencoded(request.body);
}

TEST(GoogleAuthorizeUrl, CarriesTheNinePairsInOrder) {
  GoogleDriveConfig config;
  config.client_id = "1-x.apps.googleusercontent.com";
  config.authorize_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  // In the query a space becomes a plus sign, and colons and slashes are percent-encoded, as in
  // "%3A%2F" for the start of the redirect path.
  auto url = google_authorize_url(config, "com.googleusercontent.apps.1-x:/oauth2redirect", "CH", "ST");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=1-x.apps.googleusercontent.com"
            "&response_type=code&redirect_uri=com.googleusercontent.apps.1-x%3A%2Foauth2redirect"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&code_challenge=CH"
            "&code_challenge_method=S256&state=ST&access_type=offline&prompt=select_account+consent");
  // The address passes through the browser, so nothing named a secret may appear in it.
  EXPECT_EQ(url->find("secret"), std::string::npos);
  config.authorize_endpoint = "not a url";
  EXPECT_EQ(google_authorize_url(config, "r", "c", "s").error(), "invalid_authorize_url");
}

TEST(GoogleCallback, ChecksSchemeErrorStateAndCode) {
  constexpr std::string_view kScheme = "com.googleusercontent.apps.1-x";
  // The longest accepted code; with one more character it counts as missing.
  const std::string longest(kMaxAuthorizationCode, 'c');
  struct Case {
    std::string url;
    std::string outcome;  // the code, or "!" followed by the error
  };
  // The scheme is checked first, then an error member, then the state, then the code. That is why
  // server_error with a wrong state still gives oauth_error, and why an empty error member fails a
  // callback that is otherwise good. The last of repeated members counts. The scheme ignores
  // letter case and the path is not compared, but the state must match exactly. The code is
  // form-decoded, so "a+b%2F" becomes "a b/".
  for (const auto& c : std::vector<Case>{
           {"com.googleusercontent.apps.1-x:/oauth2redirect?code=4/0Ab&state=S", "4/0Ab"},
           {"COM.googleusercontent.APPS.1-X:/elsewhere?state=S&code=a+b%2F", "a b/"},
           {"com.googleusercontent.apps.1-x:/o?state=X&code=c&state=S", "c"},
           {"com.googleusercontent.apps.1-x:/o?code=a&state=S&code=b", "b"},
           {"com.googleusercontent.apps.1-x:/o?state=S&code=" + longest, longest},
           {"com.googleusercontent.apps.1-x:/o?state=S&code=" + longest + "c", "!missing_code"},
           {"com.googleusercontent.apps.1-x:/o?state=S&code=", "!missing_code"},
           {"com.googleusercontent.apps.1-x:/o?state=S", "!missing_code"},
           {"com.googleusercontent.apps.1-x:/o?code=c&state=s", "!state_mismatch"},
           {"com.googleusercontent.apps.1-x:/o?code=c&state=SS", "!state_mismatch"},
           {"com.googleusercontent.apps.1-x:/o?code=c", "!state_mismatch"},
           {"com.googleusercontent.apps.1-x:/o?error=access_denied&state=S", "!cancelled"},
           {"com.googleusercontent.apps.1-x:/o?error=server_error&state=wrong", "!oauth_error"},
           {"com.googleusercontent.apps.1-x:/o?error=&code=c&state=S", "!oauth_error"},
           {"com.googleusercontent.apps.1-y:/o?code=c&state=S", "!invalid_callback"},
           {"https://example.com/?code=c&state=S", "!invalid_callback"},
           {"not a url", "!invalid_callback"},
       }) {
    auto code = check_google_callback(c.url, kScheme, "S");
    // The exclamation mark keeps an error apart from a code that happens to have the same text.
    EXPECT_EQ(code ? *code : "!" + code.error(), c.outcome) << c.url;
  }
}

TEST(GoogleAbout, PrefersANonBlankAddressThenTheName) {
  struct Case {
    const char* body;
    const char* account;  // nothing: unreadable
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"user":{"emailAddress":"me@example.com","displayName":"Me"}})", "me@example.com"},
           {R"({"user":{"emailAddress":" \t","displayName":" Me "}})", " Me "},
           {R"({"user":{"emailAddress":null,"displayName":"Me"}})", "Me"},
           {R"({"user":{"displayName":""}})", ""},
           {R"({"user":null,"kind":"drive#about"})", ""},
           {R"({})", ""},
           {R"({"user":{"emailAddress":5}})", nullptr},
           {R"({"user":"me"})", nullptr},
           {R"([{"emailAddress":"me@example.com","displayName":"Me"}])", nullptr},
           {R"({"user":["me@example.com","Me"]})", nullptr},
           {"<html>", nullptr},
       }) {
    auto account = account_from_about(c.body);
    EXPECT_EQ(account.has_value(), c.account != nullptr) << c.body;
    if (account && c.account) {
      EXPECT_EQ(*account, c.account) << c.body;
    }
  }
}

// A whole sign-in: the command runs on the task pool, the browser launch is recorded, and the test plays
// the user and the second instance.
class GoogleSignIn : public testing::Test, protected test::GoogleDriveEnv {
 protected:
  GoogleSignIn() {
    // Answers for a sign-in that succeeds. A test that needs another reply registers it over these
    // before it starts the command.
    google.on("/token", Reply::json(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599})"));
    google.on("/drive/v3/about",
              Reply::json(R"({"user":{"emailAddress":"me@example.com","displayName":"Me"}})"));
  }

  std::future<std::expected<std::string, std::string>> start() {
    // The command waits for the redirect, so it would block the test if it ran on the same thread.
    return std::async(std::launch::async, [this] { return test::run_task(google_drive_connect(store)); });
  }

  // The authorization request the browser was sent last.
  base::Url authorization() {
    for (const auto& launch : launches.wait_for(seen_.size() + 1)) {
      if (seen_.insert(launch.pid).second) return *base::parse_url(launch.url());
    }
    throw std::runtime_error("the browser was not opened");
  }

  std::filesystem::path handoff_file() const {
    return user.local_app_data() / "ai.brimla.windows" / "google-oauth-handoff.json";
  }

  // What a second instance started with the redirect does.
  void redirect(std::string_view url) { EXPECT_TRUE(shell::send_oauth_handoff(url)); }

  std::string callback(std::string_view query) {
    // The scheme is followed by a colon and a single slash, without a host part.
    return fmt::format("{}:/oauth2redirect?{}", test::kGoogleRedirectScheme, query);
  }

  std::expected<std::string, std::string> sign_in_with(
      const std::function<std::string(const std::string&)>& query) {
    // The state is made anew by the command, so the query can only be built once the browser
    // address is known. The function passed in decides how the callback uses it or gets it wrong.
    auto outcome = start();
    std::string state = query_value(authorization(), "state");
    redirect(callback(query(state)));
    return outcome.get();
  }

 private:
  // Lets one test run several sign-ins in a row without reading an old state again.
  std::set<std::uint32_t> seen_;
};

TEST_F(GoogleSignIn, ConnectsThroughTheSchemeAndTheHandoff) {
  // Taken before the start to give a lower bound for the stored expiry time.
  const std::uint64_t before = base::unix_now();
  auto outcome = start();
  base::Url auth = authorization();
  EXPECT_EQ(auth.origin(), google.origin());
  EXPECT_EQ(auth.path(), "/o/oauth2/v2/auth");
  EXPECT_EQ(query_value(auth, "redirect_uri"), std::string(test::kGoogleRedirectScheme) + ":/oauth2redirect");
  const std::string state = query_value(auth, "state");
  const std::string challenge = query_value(auth, "code_challenge");
  EXPECT_EQ(state.size(), 32u);
  // A SHA-256 digest has 32 bytes, which make 43 Base64url characters without padding.
  EXPECT_EQ(challenge.size(), 43u);

  // The scheme is registered for the program before the browser opens, and the hand-off file waits.
  auto entry = test::read_text(user.home() / ".local/share/applications" /
                               fmt::format("ai.brimla.windows-{}.desktop", test::kGoogleRedirectScheme));
  EXPECT_NE(entry.find(fmt::format("MimeType=x-scheme-handler/{};", test::kGoogleRedirectScheme)),
            std::string::npos);
  EXPECT_NE(entry.find("\"--google-oauth-callback\" %u"), std::string::npos);
  // Checked before the redirect is sent, since the sender depends on the waiting command.
  ASSERT_TRUE(std::filesystem::exists(handoff_file()));

  // The members come in the other order and the code is percent-encoded, so the exchange below
  // must show "4/0Ab-code".
  redirect(callback("state=" + state + "&code=4%2F0Ab-code"));
  auto answer = outcome.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"connected":true,"configured":true,"account":"me@example.com"})");
  // The file must not outlive the sign-in.
  EXPECT_FALSE(std::filesystem::exists(handoff_file()));

  auto exchange = google.requests("/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].method, "POST");
  EXPECT_EQ(*exchange[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(*exchange[0].header("user-agent"), "Brimla-Desktop/1.1.2");
  auto form = form_of(exchange[0]);
  // Exactly five fields: the exchange proves itself by the verifier and sends no client secret.
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (base::FormPair{"client_id", std::string(test::kGoogleClientId)}));
  EXPECT_EQ(form[1], (base::FormPair{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[2], (base::FormPair{"code", "4/0Ab-code"}));
  EXPECT_EQ(form[3],
            (base::FormPair{"redirect_uri", std::string(test::kGoogleRedirectScheme) + ":/oauth2redirect"}));
  EXPECT_EQ(form[4].name, "code_verifier");
  // Only the challenge went through the browser. Hashing the verifier from the exchange must give
  // that same challenge, or Google would refuse the code.
  EXPECT_EQ(pkce_challenge(form[4].value), challenge);

  auto about = google.requests("/drive/v3/about");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].target, "/drive/v3/about?fields=user(emailAddress,displayName)");
  EXPECT_EQ(*about[0].header("authorization"), "Bearer at-1");

  auto stored = read_stored_auth(store.record().value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "at-1");
  EXPECT_EQ(stored->refresh_token, "rt-1");
  // The command read the clock at some moment between the two readings here, so the expiry must
  // lie between both plus the 3599 seconds of the reply.
  EXPECT_GE(stored->expires_at, before + 3599);
  EXPECT_LE(stored->expires_at, base::unix_now() + 3599);
  EXPECT_EQ(stored->account, "me@example.com");
}

TEST_F(GoogleSignIn, CallbackFailuresEndTheSignInWithTheirCode) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> query;
    const char* error;
  };
  // Each row runs a complete sign-in. The callback ends it before the code is exchanged, so one
  // check after the loop covers the token requests of all rows.
  for (const auto& c : std::vector<Case>{
           {"denied", [](auto& s) { return "error=access_denied&state=" + s; }, "cancelled"},
           {"server error, wrong state", [](auto&) { return std::string("error=server_error&state=x"); },
            "oauth_error"},
           {"wrong state", [](auto&) { return std::string("code=c&state=x"); }, "state_mismatch"},
           {"no code", [](auto& s) { return "state=" + s; }, "missing_code"},
       }) {
    EXPECT_EQ(sign_in_with(c.query).error(), c.error) << c.name;
    EXPECT_FALSE(store.record()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(handoff_file())) << c.name;
  }
  EXPECT_TRUE(google.requests("/token").empty());
}

TEST_F(GoogleSignIn, TheTokenReplyAndTheAccountLookUpDecideWhatIsStored) {
  struct Case {
    const char* name;
    Reply token;
    Reply about;
    // An empty text is a success with an unknown account, which is why errors need the exclamation
    // mark.
    const char* outcome;  // the account, or "!" and the error
    const char* refresh_token = "rt";
    std::uint64_t lifetime = 10;
  };
  // The token reply decides whether the sign-in succeeds; the account look-up only adds a name, so
  // its failure gives an empty account. Without a lifetime 3600 seconds are assumed, and without a
  // refresh token an empty one is stored.
  for (const auto& c : std::vector<Case>{
           {"plain", Reply::json(R"({"access_token":"a","refresh_token":"rt","expires_in":10})"),
            Reply::json(R"({"user":{"displayName":"Me"}})"), "Me"},
           {"no refresh token, no lifetime", Reply::json(R"({"access_token":"a","token_type":"Bearer"})"),
            Reply::json(R"({"user":{"emailAddress":"e@x"}})"), "e@x", "", 3600},
           {"about fails", Reply::json(R"({"access_token":"a","refresh_token":"rt","expires_in":10})"),
            Reply::json("{}", 500), ""},
           {"about unreadable", Reply::json(R"({"access_token":"a","refresh_token":"rt","expires_in":10})"),
            Reply::text("<html>"), ""},
           {"refused", Reply::json(R"({"error":"invalid_grant"})", 400), Reply::json("{}"),
            "!token_exchange_failed"},
           {"not a token reply", Reply::json(R"({"token":"a"})"), Reply::json("{}"),
            "!token_exchange_failed"},
           {"no answer",
            [] {
              Reply r;
              r.drop = true;
              return r;
            }(),
            Reply::json("{}"), "!network"},
       }) {
    // Clears the record of the previous row, otherwise the check that a failure stores nothing
    // would find that one.
    store.remove();
    google.on("/token", c.token);
    google.on("/drive/v3/about", c.about);
    const std::uint64_t before = base::unix_now();
    auto answer = sign_in_with([](const std::string& state) { return "code=c&state=" + state; });
    // For an empty outcome this reads the terminating zero, so the row goes on to the success
    // checks.
    if (c.outcome[0] == '!') {
      // Adding one skips the exclamation mark.
      EXPECT_EQ(answer.error(), c.outcome + 1) << c.name;
      EXPECT_FALSE(store.record()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, write_google_drive_status(true, true, c.outcome)) << c.name;
    auto stored = read_stored_auth(store.record().value_or(""));
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->refresh_token, c.refresh_token) << c.name;
    EXPECT_GE(stored->expires_at, before + c.lifetime) << c.name;
    EXPECT_LE(stored->expires_at, base::unix_now() + c.lifetime) << c.name;
  }
}

TEST_F(GoogleSignIn, NoProcessArgumentsHoldTheStateOrTheChallengeWhileTheSignInWaits) {
  auto outcome = start();
  base::Url auth = authorization();
  const test::UrlLaunch launch = launches.wait_for(1).at(0);
  EXPECT_EQ(
      test::secrets_in_arguments(launch, {query_value(auth, "state"), query_value(auth, "code_challenge")}),
      "");
  state::google_connect_generation.advance();
  EXPECT_EQ(outcome.get().error(), "cancelled");
}

TEST_F(GoogleSignIn, ADisconnectWhileWaitingEndsTheSignIn) {
  auto outcome = start();
  authorization();
  const auto asked = std::chrono::steady_clock::now();
  state::google_connect_generation.advance();
  EXPECT_EQ(outcome.get().error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_FALSE(std::filesystem::exists(handoff_file()));
}

TEST_F(GoogleSignIn, ADisconnectDuringTheExchangeLeavesNothingStored) {
  Reply slow = Reply::json(R"({"access_token":"a","refresh_token":"r"})");
  slow.delay = 300ms;
  google.on("/token", slow);
  auto outcome = start();
  std::string state = query_value(authorization(), "state");
  redirect(callback("code=c&state=" + state));
  ASSERT_TRUE(google.wait_for_requests(1, 20s));
  state::google_connect_generation.advance();
  EXPECT_EQ(outcome.get().error(), "cancelled");
  EXPECT_FALSE(store.record());
}

TEST_F(GoogleSignIn, RefusesBeforeRegisteringAnythingWhenNotConfigured) {
  struct Case {
    const char* client_id;
    const char* app_id;
  };
  // The app id must be given and consist of digits. The client id needs the Google suffix with
  // something before it, and an underscore is not accepted there.
  for (auto c : std::initializer_list<Case>{
           {"123456789012-abc.apps.googleusercontent.com", "12a"},
           {"123456789012-abc.apps.googleusercontent.com", ""},
           {"123456789012-abc.example.com", "123"},
           {".apps.googleusercontent.com", "123"},
           {"123456789012-a_b.apps.googleusercontent.com", "123"},
       }) {
    user.set_env("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", std::string(c.client_id));
    user.set_env("BRIMLA_GOOGLE_APP_ID", std::string(c.app_id));
    EXPECT_EQ(test::run_task(google_drive_connect(store)).error(), "not_configured") << c.client_id;
  }
  // No scheme entry, no hand-off file and no launch: the configuration is checked before the first
  // lasting effect.
  EXPECT_FALSE(std::filesystem::exists(user.home() / ".local/share/applications"));
  EXPECT_FALSE(std::filesystem::exists(handoff_file()));
  EXPECT_TRUE(launches.recorded().empty());
}

TEST_F(GoogleSignIn, ABrowserThatCannotStartClosesTheHandoff) {
  // The hand-off is opened before the browser is tried, so a failed launch has to take it back.
  user.set_env("BRIMLA_TEST_URL_HANDLER", (user.root() / "no-such-handler").string());
  EXPECT_EQ(test::run_task(google_drive_connect(store)).error(), "open_browser_failed");
  EXPECT_FALSE(std::filesystem::exists(handoff_file()));
}

// The token step of the Drive requests.
class GoogleToken : public testing::Test, protected test::GoogleDriveEnv {
 protected:
  std::expected<std::string, std::string> token() { return test::run_task(google_access_token(store)); }
};

TEST_F(GoogleToken, AFreshTokenIsHandedOutWithoutARequest) {
  // More than 120 seconds of life count as fresh. With 121 the stored token is used, with 120 in
  // the next test it is refreshed.
  store.put("fresh", "r", base::unix_now() + 121, "me");
  EXPECT_EQ(token().value_or("?"), "fresh");
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleToken, ATokenAboutToExpireIsRefreshedAndTheRecordKept) {
  // A refresh token that is missing or empty in the reply leaves the old one in use; only "r2"
  // replaces it. Storing the empty one would make the next refresh impossible.
  for (auto [reply, refresh] :
       {std::pair{R"({"access_token":"new","expires_in":100})", "old-refresh"},
        std::pair{R"({"access_token":"new","refresh_token":"","expires_in":100})", "old-refresh"},
        std::pair{R"({"access_token":"new","refresh_token":"r2","expires_in":100})", "r2"}}) {
    // The record is put back in each round, since the previous one has replaced it.
    store.put("old", "old-refresh", base::unix_now() + 120, "me@example.com");
    google.on("/token", Reply::json(reply));
    EXPECT_EQ(token().value_or("?"), "new") << reply;
    auto stored = read_stored_auth(store.record().value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refresh_token, refresh) << reply;
    // The reply says nothing of the account, so it must be carried over from the old record.
    EXPECT_EQ(stored->account, "me@example.com");
    EXPECT_LE(stored->expires_at, base::unix_now() + 100);
    // One second less than the lifetime allows for the clock moving on since the refresh.
    EXPECT_GE(stored->expires_at, base::unix_now() + 99);
  }
  auto sent = google.requests("/token");
  ASSERT_FALSE(sent.empty());
  // The request of the first round, with three fields and again no client secret.
  EXPECT_EQ(form_of(sent[0]), (std::vector<base::FormPair>{{"client_id", std::string(test::kGoogleClientId)},
                                                           {"grant_type", "refresh_token"},
                                                           {"refresh_token", "old-refresh"}}));
}

TEST_F(GoogleToken, FailuresOfTheRefresh) {
  struct Case {
    Reply reply;
    const char* error;
    bool kept;
  };
  // A refused grant or a 401 means that the sign-in is over, so the record is removed and the user
  // has to connect again. A server error, a redirect or an unreadable reply may pass, so the
  // record stays for another try.
  for (const auto& c : std::vector<Case>{
           {Reply::json(R"({"error":"invalid_grant"})", 400), "expired", false},
           {Reply::json("{}", 401), "expired", false},
           {Reply::json("{}", 500), "network", true},
           {Reply::json("{}", 302), "network", true},
           {Reply::json(R"({"access_token":5})"), "network", true},
       }) {
    // An expiry time of zero lies far in the past, so a refresh is due in each round.
    store.put("old", "refresh", 0);
    google.on("/token", c.reply);
    EXPECT_EQ(token().error(), c.error) << c.reply.status << c.reply.body;
    EXPECT_EQ(store.record().has_value(), c.kept) << c.reply.status << c.reply.body;
  }
}

TEST_F(GoogleToken, ARefusedRefreshLeavesASignInMadeMeanwhileInPlace) {
  store.put("old", "refresh", 0);
  Reply refused = Reply::json(R"({"error":"invalid_grant"})", 400);
  refused.delay = 200ms;
  google.on("/token", refused);
  auto call = std::async(std::launch::async, [this] { return token(); });
  ASSERT_TRUE(google.wait_for_requests(1, 20s));
  // The user disconnects and signs in again while the refresh is on its way.
  state::google_connect_generation.advance();
  store.put("newer", "newer-refresh", base::unix_now() + 3600);
  EXPECT_EQ(call.get().error(), "expired");
  auto stored = read_stored_auth(store.record().value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "newer");
}

TEST_F(GoogleToken, ASignInStoredWhileTheRefusedRefreshDecidesIsKept) {
  store.put("old", "refresh", 0);
  google.on("/token", Reply::json(R"({"error":"invalid_grant"})", 400));
  std::future<std::expected<std::string, std::string>> call;
  {
    // Another writer holds the store from before the refusal arrives; the refresh cannot decide until it
    // is done, and that writer disconnects and signs in again meanwhile.
    auto writer = store.hold_writes();
    call = std::async(std::launch::async, [this] { return token(); });
    ASSERT_TRUE(google.wait_for_requests(1, 20s));
    EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout) << "the refresh decided without the lock";
    state::google_connect_generation.advance();
    store.remove();
    store.put("newer", "newer-refresh", base::unix_now() + 3600);
  }
  EXPECT_EQ(call.get().error(), "expired");
  auto stored = read_stored_auth(store.record().value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "newer");
}

TEST_F(GoogleToken, NoUsableSignIn) {
  EXPECT_EQ(token().error(), "not_connected");
  // A record that cannot be read is treated like no record at all.
  store.put("garbage");
  EXPECT_EQ(token().error(), "not_connected");
  // Due without a refresh token: the sign-in is over.
  store.put("old", "", base::unix_now() + 60);
  EXPECT_EQ(token().error(), "expired");
  // Without a refresh token nothing can renew the sign-in, so the record goes at once and no
  // request is made.
  EXPECT_FALSE(store.record());
  store.put("", "refresh", base::unix_now() + 3600);
  // Unsets the variable altogether. The missing configuration is noticed before a request goes
  // out.
  user.set_env("BRIMLA_GOOGLE_APP_ID", std::nullopt);
  EXPECT_EQ(token().error(), "not_configured");
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleToken, ConcurrentStepsShareOneRefresh) {
  store.put("old", "refresh", 0);
  // The lifetime matters: a call that arrives after the refresh finds 3600 seconds left and needs
  // none of its own, which it would with 120 or less.
  Reply slow = Reply::json(R"({"access_token":"new","expires_in":3600})");
  // Keeps the first refresh open while the other calls arrive, so that they have to wait for it.
  slow.delay = 200ms;
  google.on("/token", slow);
  std::vector<std::future<std::expected<std::string, std::string>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [this] { return token(); }));
  for (auto& call : calls) EXPECT_EQ(call.get().value_or("?"), "new");
  // All four calls got the new token, yet the server was asked once.
  EXPECT_EQ(google.requests("/token").size(), 1u);
}

}  // namespace
}  // namespace services::google_drive
