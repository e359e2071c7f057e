#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "services/microsoft/connect.h"
#include "services/microsoft/loopback_server.h"
#include "services/microsoft/next_links.h"
#include "services/microsoft/pkce.h"
#include "support/loopback_client.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/url_launches.h"

namespace services {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using Answer = std::expected<std::string, std::string>;

constexpr std::string_view kTokens = R"({"access_token":"at","refresh_token":"rt","expires_in":3600})";
// The spaces around the id are deliberate: the tests expect `id-1`, so they also cover the
// trimming of the id.
constexpr std::string_view kMe = R"({"id":" id-1 ","displayName":"Some One","userPrincipalName":"u@x.test",)"
                                 R"("mail":"a@b.test"})";

TEST(Pkce, MakesFreshUrlSafeMaterial) {
  PkceMaterial a = make_pkce_and_state();
  PkceMaterial b = make_pkce_and_state();
  EXPECT_EQ(a.verifier.size(), 43u);
  // The challenge is a SHA-256 digest of 32 bytes, which base64url writes in 43 characters when
  // the padding is left out.
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_EQ(a.state.size(), 32u);
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
  // A `+`, `/` or `=` from ordinary base64 would fail here; these values travel in query strings.
  for (const std::string& text : {a.verifier, a.challenge, a.state}) {
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << text;
  }
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(MicrosoftAccount, TakesTheFirstLabelThatIsNotBlank) {
  struct Case {
    const char* me;
    std::optional<std::string> account;  // nothing: unreadable
    std::string account_id = "";
  };
  // The label is the first of mail, userPrincipalName and displayName that is not blank. It is
  // kept as written, so " m " stays " m ", while the id loses its surrounding white space, the
  // no-break space included. A wrong type, a repeated key or a reply that is not an object makes
  // the whole reply unreadable, but missing, null and unknown members do not.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"id":"i","displayName":"D","userPrincipalName":"u","mail":"m"})", "m", "i"},
           {R"({"id":" \t i \u00A0","mail":"   ","userPrincipalName":"u"})", "u", "i"},
           {R"({"mail":" m ","userPrincipalName":"u"})", " m ", ""},
           {R"({"mail":null,"userPrincipalName":"","displayName":"D"})", "D", ""},
           {R"({"displayName":"  ","extra":1})", "", ""},
           {R"({})", "", ""},
           {R"({"mail":5})", std::nullopt},
           {R"({"mail":"a","mail":"b"})", std::nullopt},
           {R"(["i"])", std::nullopt},
       }) {
    auto me = read_me_reply(c.me);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(me.has_value(), c.account.has_value()) << c.me;
    if (!me) continue;
    MicrosoftAccount account = account_of(*me);
    EXPECT_EQ(account.account, *c.account) << c.me;
    EXPECT_EQ(account.account_id, c.account_id) << c.me;
  }
}

// If a name occurs twice the last value wins, so the sign-in test compares the ordered list of
// pairs instead where duplicates and order matter.
std::map<std::string, std::string> pairs_of(const base::Url& url) {
  std::map<std::string, std::string> pairs;
  for (const auto& pair : url.query_pairs()) pairs[pair.name] = pair.value;
  return pairs;
}

class SignInTest : public testing::Test {
 protected:
  // Installs replies for a successful sign-in; a test that needs another outcome sets its own
  // reply for the same path before the request arrives.
  SignInTest() {
    server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json(std::string(kTokens)));
    server.http().on(test::MicrosoftServer::graph("/me"), Reply::json(std::string(kMe)));
  }

  // The sign-in runs as the command would, on the run time; the test plays the browser.
  std::future<Answer> start() {
    // The sign-in blocks until the redirect comes, so it needs its own thread while the test sends
    // that redirect. A future from `std::async` also waits in its destructor, so a test that
    // returns early still waits for the sign-in to end before the fixture is torn down.
    return std::async(std::launch::async, [this] { return test::run_task(microsoft_connect(store)); });
  }

  // The authorization URL of the newest sign-in: the launch not seen before (launches are recorded in
  // no particular order).
  base::Url authorization() {
    // Waits for one launch more than those already seen: after two sign-ins it asks for three
    // URLs, skips the two in `seen_` and returns the third. Call it once per sign-in, since a
    // second call would wait for a launch that has not happened.
    for (const std::string& launched : launches.wait_for_urls(seen_.size() + 1)) {
      if (!seen_.insert(launched).second) continue;
      auto url = base::parse_url(launched);
      EXPECT_TRUE(url) << launched;
      if (url) return *url;
    }
    ADD_FAILURE() << "no new browser launch";
    // A fixed, parsable URL gives the caller a value to go on with once the failure is recorded.
    return *base::parse_url("https://nothing.invalid/");
  }

  // Gives 0 when the redirect URI cannot be parsed or has no port; a missing `redirect_uri` makes
  // `at` throw.
  static std::uint16_t redirect_port(const base::Url& authorization) {
    auto redirect = base::parse_url(pairs_of(authorization).at("redirect_uri"));
    return redirect ? redirect->port_or_default().value_or(0) : 0;
  }

  std::vector<test::Request> exchanges() { return server.http().requests(test::MicrosoftServer::kTokenPath); }

  test::MicrosoftServer server;
  // Each handler stays running a while, as a browser's starter may, for tests that look at it.
  test::UrlLaunches launches{"BRIMLA_TEST_URL_HANDLER", 10s};
  test::FakeMicrosoftAuthStore store;
  // A sign-in that a failing test leaves waiting ends well before the task's safety limit.
  test::ScopedEnv wait{"BRIMLA_TEST_LOOPBACK_WAIT_MS", "20000"};

 private:
  std::set<std::string> seen_;
};

TEST_F(SignInTest, NoProcessArgumentsHoldTheStateOrTheChallengeWhileTheSignInWaits) {
  auto signing_in = start();
  auto pairs = pairs_of(authorization());
  const test::UrlLaunch launch = launches.wait_for(1).at(0);
  EXPECT_EQ(test::secrets_in_arguments(launch, {pairs["state"], pairs["code_challenge"]}), "");
  // The browser was handed a page of this user's alone, which the end of the sign-in removes.
  const auto page = base::parse_url(launch.arguments.at(0));
  ASSERT_TRUE(page && page->scheme() == "file") << launch.arguments.at(0);
  EXPECT_TRUE(std::filesystem::exists(page->path()));
  store.generation().advance();
  EXPECT_EQ(test::outcome(signing_in.get()), "error cancelled");
  EXPECT_FALSE(std::filesystem::exists(page->path()));
}

TEST_F(SignInTest, SignsInThroughTheBrowserAndStoresTheTokens) {
  auto signing_in = start();
  base::Url url = authorization();
  EXPECT_EQ(url.origin(), server.http().origin());
  EXPECT_EQ(url.path(), "/common/oauth2/v2.0/authorize");
  const std::uint16_t port = redirect_port(url);
  std::vector<base::FormPair> query = url.query_pairs();
  // Must stop the test on a wrong count, since the next lines index into the list.
  ASSERT_EQ(query.size(), 9u);
  // Challenge and state differ on each run, so they are copied from the URL into the expected
  // list. That comparison therefore fixes only their names and places; their lengths, and the
  // challenge's match with the verifier, are checked separately.
  const std::string challenge = query[5].value;
  const std::string state = query[7].value;
  EXPECT_EQ(query,
            (std::vector<base::FormPair>{{"client_id", std::string(deployment::kMicrosoftClientId)},
                                         {"response_type", "code"},
                                         {"redirect_uri", fmt::format("http://localhost:{}/callback", port)},
                                         {"response_mode", "query"},
                                         {"scope", "Files.Read User.Read offline_access"},
                                         {"code_challenge", challenge},
                                         {"code_challenge_method", "S256"},
                                         {"state", state},
                                         {"prompt", "select_account"}}));
  // The pairs above are already decoded, so the raw query is searched to see that spaces are sent
  // as `+`.
  EXPECT_NE(url.query()->find("scope=Files.Read+User.Read+offline_access"), std::string::npos);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(state.size(), 32u);

  // Clock readings on both sides of the sign-in bound the expiry, whose exact second the test
  // cannot know.
  const std::uint64_t before = base::unix_now();
  EXPECT_EQ(
      test::loopback_get(port, "/callback?code=the-code&state=" + state),
      html_page_response("200 OK", "You are signed in. You can close this window and return to Brimla."));
  EXPECT_EQ(test::outcome(signing_in.get()),
            R"(ok {"connected":true,"account":"a@b.test","accountId":"id-1"})");
  const std::uint64_t after = base::unix_now();

  auto sent = exchanges();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<base::FormPair> form = base::parse_form_urlencoded(sent[0].body);
  ASSERT_EQ(form.size(), 6u);
  const std::string verifier = form[4].value;
  EXPECT_EQ(form,
            (std::vector<base::FormPair>{{"client_id", std::string(deployment::kMicrosoftClientId)},
                                         {"grant_type", "authorization_code"},
                                         {"code", "the-code"},
                                         {"redirect_uri", fmt::format("http://localhost:{}/callback", port)},
                                         {"code_verifier", verifier},
                                         {"scope", "Files.Read User.Read offline_access"}}));
  // Ties the two requests together: hashing the verifier sent in the exchange must give the
  // challenge sent to the browser.
  EXPECT_EQ(pkce_challenge(verifier), challenge);
  EXPECT_EQ(*sent[0].header("user-agent"), "Brimla-Desktop/1.1.2");

  auto me = server.http().requests(test::MicrosoftServer::graph("/me"));
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].target, "/v1.0/me?$select=id,displayName,userPrincipalName,mail");
  EXPECT_EQ(*me[0].header("authorization"), "Bearer at");

  auto stored = store.record();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "at");
  EXPECT_EQ(stored->refresh_token, "rt");
  // The lifetime of 3600 seconds is stored as an absolute time, so it must lie between `before +
  // 3600` and `after + 3600`.
  EXPECT_GE(stored->expires_at, before + 3600);
  EXPECT_LE(stored->expires_at, after + 3600);
  EXPECT_EQ(stored->account, "a@b.test");
  EXPECT_EQ(stored->account_id, "id-1");
  // The listener must be gone once the sign-in has answered.
  EXPECT_FALSE(test::loopback_listening(port));
}

TEST_F(SignInTest, EndsAsTheRedirectAndTheTokenServiceSay) {
  struct Case {
    const char* name;
    std::string callback;  // "{state}" stands for the right state
    // Without a value here or in `me`, the case uses the fixture's successful reply.
    std::optional<Reply> tokens;
    std::optional<Reply> me;
    Answer answer;
    // Whether the token endpoint is asked at all; a redirect that is turned down must not lead to
    // an exchange.
    bool exchanged;
  };
  // The first four cases fail on the redirect itself, the next two on the token reply. In the last
  // two the profile cannot be read, yet the sign-in still succeeds, with an empty account and id.
  for (const auto& c : std::initializer_list<Case>{
           {"wrong state", "code=c&state=x{state}", {}, {}, std::unexpected("state_mismatch"), false},
           {"refused", "error=access_denied&state={state}", {}, {}, std::unexpected("cancelled"), false},
           {"other error",
            "error=invalid_scope&state={state}",
            {},
            {},
            std::unexpected("oauth_error"),
            false},
           {"no code", "code=&state={state}", {}, {}, std::unexpected("missing_code"), false},
           {"exchange refused",
            "code=c&state={state}",
            Reply::json(R"({"error":"invalid_grant"})", 400),
            {},
            std::unexpected("token_exchange_failed"),
            true},
           {"exchange unreadable",
            "code=c&state={state}",
            Reply::json(R"({"token":"t"})"),
            {},
            std::unexpected("token_exchange_failed"),
            true},
           {"profile failed",
            "code=c&state={state}",
            {},
            Reply::json("{}", 500),
            R"({"connected":true,"account":"","accountId":""})",
            true},
           {"profile unreadable",
            "code=c&state={state}",
            {},
            Reply::json(R"({"id":1})"),
            R"({"connected":true,"account":"","accountId":""})",
            true},
       }) {
    SCOPED_TRACE(c.name);
    // The server keeps its requests across the cases, so each one is judged by the increase and
    // not by the total.
    const std::size_t exchanged_before = exchanges().size();
    // Both replies are set again in every round, or the failure set up by one case would carry
    // over into the next.
    server.http().on(std::string(test::MicrosoftServer::kTokenPath),
                     c.tokens.value_or(Reply::json(std::string(kTokens))));
    server.http().on(test::MicrosoftServer::graph("/me"), c.me.value_or(Reply::json(std::string(kMe))));
    auto signing_in = start();
    base::Url url = authorization();
    std::string query = c.callback;
    // The 7 is the length of `{state}`. In the first case `x{state}` turns into the right state
    // with an `x` before it, which must not match.
    query.replace(query.find("{state}"), 7, pairs_of(url).at("state"));
    ASSERT_TRUE(test::loopback_get(redirect_port(url), "/callback?" + query));
    EXPECT_EQ(test::outcome(signing_in.get()), test::outcome(c.answer));
    EXPECT_EQ(exchanges().size(), exchanged_before + (c.exchanged ? 1 : 0));
    auto stored = store.record();
    // A record must exist exactly when the sign-in succeeded, which includes the two cases without
    // a usable profile.
    EXPECT_EQ(stored.has_value(), c.answer.has_value());
    // Empties the store, so a record from this case cannot be mistaken for one of the next.
    store.remove();
  }
}

TEST_F(SignInTest, ATokenReplyWithoutRefreshOrLifetimeIsStoredWithDefaults) {
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), Reply::json(R"({"access_token":"at"})"));
  auto signing_in = start();
  base::Url url = authorization();
  // Read before the redirect is sent, hence before the exchange that sets the expiry.
  const std::uint64_t before = base::unix_now();
  ASSERT_TRUE(test::loopback_get(redirect_port(url), "/callback?code=c&state=" + pairs_of(url).at("state")));
  ASSERT_TRUE(signing_in.get());
  auto stored = store.record();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token, "");
  // The reply names no lifetime, so the 3600 seconds here are the default.
  EXPECT_GE(stored->expires_at, before + 3600);
  EXPECT_LE(stored->expires_at, base::unix_now() + 3600);
}

TEST_F(SignInTest, FailuresBeforeTheRedirect) {
  struct Case {
    const char* variable;
    std::string value;
    Answer answer;
  };
  // Each row changes one setting: a wait of 200 ms that runs out because no redirect is sent, a
  // URL handler that does not exist, and a login origin that cannot be parsed.
  for (const auto& c : std::initializer_list<Case>{
           {"BRIMLA_TEST_LOOPBACK_WAIT_MS", "200", std::unexpected("timeout")},
           {"BRIMLA_TEST_URL_HANDLER", "/nonexistent/url-handler", std::unexpected("open_browser_failed")},
           {"BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN", "https://[::", std::unexpected("invalid_authorize_url")},
       }) {
    // Set before the sign-in starts and restored at the end of the round; `get()` returns before
    // that, so the whole sign-in runs under the changed value.
    test::ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(test::outcome(start().get()), test::outcome(c.answer)) << c.variable;
  }
  EXPECT_TRUE(exchanges().empty());
  EXPECT_FALSE(store.bytes());
}

TEST_F(SignInTest, AnUnreachableTokenServiceIsANetworkFailure) {
  // Nothing listens on port 1; the browser is only recorded, so the redirect still comes.
  test::ScopedEnv login("BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN", "https://127.0.0.1:1");
  auto signing_in = start();
  base::Url url = authorization();
  ASSERT_TRUE(test::loopback_get(redirect_port(url), "/callback?code=c&state=" + pairs_of(url).at("state")));
  // A connection that fails is told apart from a reply that refuses, which gives
  // `token_exchange_failed`.
  EXPECT_EQ(test::outcome(signing_in.get()), "error network");
}

TEST_F(SignInTest, ADisconnectWhileTheBrowserIsOpenCancels) {
  auto signing_in = start();
  // Waiting for the launch makes sure the sign-in is under way; a disconnect made before it began
  // would not test a cancellation.
  base::Url url = authorization();
  const std::uint16_t port = redirect_port(url);
  ASSERT_TRUE(microsoft_disconnect(store));
  EXPECT_EQ(test::outcome(signing_in.get()), "error cancelled");
  // The redirect that comes later finds no listener.
  EXPECT_FALSE(test::loopback_listening(port));
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(SignInTest, ADisconnectAfterTheExchangeLeavesNoRecord) {
  // Disconnects from inside the token reply, so the counter moves after the code was sent but
  // before the sign-in has tokens to store.
  server.http().on(std::string(test::MicrosoftServer::kTokenPath), [&](const test::Request&) {
    EXPECT_TRUE(microsoft_disconnect(store));
    return Reply::json(std::string(kTokens));
  });
  auto signing_in = start();
  base::Url url = authorization();
  ASSERT_TRUE(test::loopback_get(redirect_port(url), "/callback?code=c&state=" + pairs_of(url).at("state")));
  EXPECT_EQ(test::outcome(signing_in.get()), "error cancelled");
  EXPECT_FALSE(store.bytes());
  // The empty store alone would also fit tokens that were saved and then deleted; the count shows
  // that no save took place.
  EXPECT_EQ(store.saves(), 0);
}

TEST(MicrosoftDisconnect, DeletesTheSignInAndForgetsTheNextLinks) {
  test::FakeMicrosoftAuthStore store;
  const auto snapshot = store.generation().snapshot();
  // The link is remembered outside the store, so disconnecting has to clear it as a separate step.
  const std::string token = remember_next_link("https://graph.example/v1.0/next");
  EXPECT_TRUE(microsoft_disconnect(store));
  // The counter moves even though nothing was stored, which is what lets a disconnect cancel a
  // first sign-in still waiting for its redirect.
  EXPECT_EQ(store.generation().snapshot(), snapshot + 1);
  EXPECT_FALSE(find_next_link(token));

  store.put_fresh("t");
  EXPECT_TRUE(microsoft_disconnect(store));
  EXPECT_FALSE(store.bytes());
  EXPECT_EQ(store.generation().snapshot(), snapshot + 2);

  // A store that cannot say the item is gone is a failed disconnect; the counter moved all the same.
  store.read_fails = true;
  auto failed = microsoft_disconnect(store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disconnect_failed");
  EXPECT_EQ(store.generation().snapshot(), snapshot + 3);
}

}  // namespace
}  // namespace services
