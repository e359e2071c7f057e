/*
 * Sends requests from the real client to a local HTTPS server that plays back prepared replies and
 * records what reached it. A test registers replies by path, takes a client that trusts the
 * server's authority, changes a limit if needed and sends one request or several. The result holds
 * a response or an error whose failure tells the kind, and the recorded requests show what went
 * over the wire, or that nothing did. Both the task form and the blocking form of the call are
 * used.
 */
#include "base/https.h"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/run_task.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using base::HttpsFailure;
using test::Reply;

// googletest builds a new fixture for each test, so prepared replies and recorded requests do not
// carry over. client() returns a fresh value, which a test may change without affecting later
// ones.
class HttpsClientTest : public testing::Test {
 protected:
  base::HttpsClient client(std::string_view user_agent = base::kCloudUserAgent) const {
    base::HttpsClient c;
    c.user_agent = std::string(user_agent);
    c.ca_file = server.ca_file().string();
    return c;
  }

  static base::HttpsRequest get(std::string url) {
    base::HttpsRequest request;
    request.url = std::move(url);
    return request;
  }

  test::HttpsServer server;
};

TEST_F(HttpsClientTest, ExchangesMethodHeadersAndBodies) {
  Reply reply = Reply::json(R"({"ok":true})", 201);
  // The same name in two spellings must arrive as two entries under the lower-case name, in order,
  // with the spaces around second removed.
  reply.headers.emplace_back("X-Twice", "first");
  reply.headers.emplace_back("x-twice", " second ");
  server.on("/v1/thing", reply);

  base::HttpsRequest request;
  request.method = "POST";
  request.url = server.url("/v1/thing?x=1");
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
  request.body = R"({"a":1})";
  auto result = test::run_task(base::https_request(client(base::kServiceApiUserAgent), std::move(request)));
  ASSERT_TRUE(result) << result.error().detail;

  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, R"({"ok":true})");
  // header() answers with a pointer that is null when the header is missing, so this has to stop
  // the test before the next line follows it.
  ASSERT_NE(result->header("content-type"), nullptr);
  EXPECT_EQ(*result->header("content-type"), "application/json");
  std::vector<std::string> twice;
  for (const auto& [name, value] : result->headers) {
    if (name == "x-twice") twice.push_back(value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(result->url, server.url("/v1/thing?x=1"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/thing?x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(*seen[0].header("user-agent"), "Brimla-Mac/1.1.2");
  EXPECT_EQ(*seen[0].header("accept"), "*/*");
  EXPECT_EQ(*seen[0].header("content-type"), "application/json");
  EXPECT_EQ(*seen[0].header("authorization"), "Bearer abc");
  // A null pointer here means that the client added neither header on its own.
  EXPECT_EQ(seen[0].header("cookie"), nullptr);
  EXPECT_EQ(seen[0].header("expect"), nullptr);
}

TEST_F(HttpsClientTest, KeepsTheCallersAcceptAndUserAgent) {
  server.on("/m", Reply::text("m"));
  auto request = get(server.url("/m"));
  request.headers = {{"Accept", "application/json"}};
  auto result = base::https_request_blocking(client(base::kCloudUserAgent), std::move(request));
  ASSERT_TRUE(result) << result.error().detail;
  auto seen = server.requests("/m");
  ASSERT_EQ(seen.size(), 1u);
  int accepts = 0;
  // A bool adds 0 or 1, so this counts the Accept headers: the caller's has to replace the default
  // one, not join it.
  for (const auto& [name, value] : seen[0].headers) accepts += name == "accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(*seen[0].header("accept"), "application/json");
  EXPECT_EQ(*seen[0].header("user-agent"), "Brimla-Desktop/1.1.2");
}

TEST_F(HttpsClientTest, GoesStraightToTheHostWhateverTheEnvironmentNamesAsProxy) {
  server.on("/direct", Reply::text("direct"));
  // Nothing listens on port 1: a client that used one of these would fail.
  test::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:1");
  test::ScopedEnv upper_proxy("HTTPS_PROXY", "http://127.0.0.1:1");
  test::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  // An exception inherited from the environment could cover the server's host, and then the test
  // would pass even if the client obeyed the proxies.
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  auto result = base::https_request_blocking(client(), get(server.url("/direct")));
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->body, "direct");
}

TEST_F(HttpsClientTest, RefusesAddressesAndRequestsItCannotSendSafely) {
  struct Case {
    std::string url;
    std::string method;
    test::Headers headers;
    HttpsFailure failure;
  };
  std::string plain = fmt::format("http://127.0.0.1:{}/x", server.port());
  // The plain address uses the port of the running server, so a client that sent anything would
  // have something to reach. A line break in the method or in a header value would start a header
  // of its own, and a header name may not contain a space.
  for (const auto& c : std::vector<Case>{
           {plain, "GET", {}, HttpsFailure::not_https},
           {"ftp://127.0.0.1/x", "GET", {}, HttpsFailure::not_https},
           {"not a url", "GET", {}, HttpsFailure::bad_url},
           {server.url("/x"), "GET\r\nX: y", {}, HttpsFailure::bad_request},
           {server.url("/x"), "GET", {{"X-Token", "a\r\nInjected: 1"}}, HttpsFailure::bad_request},
           {server.url("/x"), "GET", {{"Bad Name", "v"}}, HttpsFailure::bad_request},
       }) {
    base::HttpsRequest request;
    request.url = c.url;
    request.method = c.method;
    request.headers = c.headers;
    auto result = base::https_request_blocking(client(), std::move(request));
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().failure, c.failure)
        << c.url << " " << base::https_failure_name(result.error().failure);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, FollowsRedirectsUpToTheLimitAndOnlyToHttps) {
  // /hop/0 -> /hop/1 -> ... -> /hop/11 -> /end: twelve redirects in all.
  for (int i = 0; i < 12; ++i) {
    server.on(fmt::format("/hop/{}", i), Reply::redirect(i == 11 ? "/end" : fmt::format("/hop/{}", i + 1)));
  }
  server.on("/end", Reply::text("arrived"));
  server.on("/to-plain", Reply::redirect(fmt::format("http://127.0.0.1:{}/end", server.port())));

  // From /hop/2 there are ten redirects, which the default limit still allows; /hop/1 makes it
  // eleven, and /hop/8 needs four where three are allowed.
  auto ten = base::https_request_blocking(client(), get(server.url("/hop/2")));
  ASSERT_TRUE(ten) << ten.error().detail;
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->url, server.url("/end"));

  auto eleven = base::https_request_blocking(client(), get(server.url("/hop/1")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().failure, HttpsFailure::redirect_limit);

  auto limited = client();
  limited.max_redirects = 3;
  auto four = base::https_request_blocking(limited, get(server.url("/hop/8")));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().failure, HttpsFailure::redirect_limit);

  // The https rule holds for redirect targets too, not just for the first address.
  auto plain = base::https_request_blocking(client(), get(server.url("/to-plain")));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().failure, HttpsFailure::not_https);
}

TEST_F(HttpsClientTest, WithoutRedirectsTheRedirectItselfIsTheAnswer) {
  server.on("/moved", Reply::redirect("/elsewhere", 307));
  auto no_redirects = client();
  // A limit of 0 turns following off: the 307 comes back as a successful result, unlike a limit
  // above 0 that is exceeded, which gives redirect_limit.
  no_redirects.max_redirects = 0;
  auto result = base::https_request_blocking(no_redirects, get(server.url("/moved")));
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->status, 307);
  ASSERT_NE(result->header("location"), nullptr);
  EXPECT_EQ(*result->header("location"), "/elsewhere");
  EXPECT_TRUE(server.requests("/elsewhere").empty());
}

TEST_F(HttpsClientTest, GivesUpAfterTheTimeLimit) {
  Reply slow = Reply::text("late");
  // A delay of 60 s against a limit of 1 s, with 30 s as the bound, leaves a slow machine room
  // without letting a client pass that waited for the reply.
  slow.delay = 60s;
  server.on("/slow", slow);
  auto quick = client();
  quick.timeout = 1s;
  auto started = std::chrono::steady_clock::now();
  auto result = test::run_task(base::https_request(quick, get(server.url("/slow"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpsFailure::timeout);
  // Far below the server's delay: the client stopped waiting on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HttpsClientTest, ReportsBodiesOverTheLimitApartFromNetworkFailures) {
  struct Case {
    std::size_t size;
    bool announced;
    bool passes;
  };
  // The limit of 1000 is inclusive. With an announced length the size is known from the header;
  // without one the client has to count what arrives, and both ways must end in too_large.
  for (auto c : std::initializer_list<Case>{{1000, true, true},
                                            {1001, true, false},
                                            {1000, false, true},
                                            {1001, false, false},
                                            {300'000, false, false}}) {
    Reply reply = Reply::text(std::string(c.size, 'x'));
    reply.no_length = !c.announced;
    server.on("/body", reply);
    auto limited = client();
    limited.max_body = 1000;
    auto result = base::https_request_blocking(limited, get(server.url("/body")));
    if (c.passes) {
      ASSERT_TRUE(result) << c.size << " " << result.error().detail;
      EXPECT_EQ(result->body.size(), c.size);
    } else {
      ASSERT_FALSE(result) << c.size;
      EXPECT_EQ(result.error().failure, HttpsFailure::too_large) << c.size << " announced " << c.announced;
    }
  }

  Reply cut = Reply::text(std::string(500, 'x'));
  // A reply of 500 bytes that stops after 100 must not pass as a short body.
  cut.cut_after = 100;
  server.on("/cut", cut);
  auto truncated = base::https_request_blocking(client(), get(server.url("/cut")));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().failure, HttpsFailure::network);

  Reply dropped;
  dropped.drop = true;
  server.on("/drop", dropped);
  auto nothing = base::https_request_blocking(client(), get(server.url("/drop")));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().failure, HttpsFailure::network);
}

// The body's buffer never grows past the client's limit: a file of almost the limit, arriving in pieces,
// does not end in a buffer of the next power of two (nor leave two such buffers alive while it grows).
TEST_F(HttpsClientTest, TheBodysBufferNeverGrowsPastTheLimit) {
  // A buffer that doubles would go from 2,097,152 to 4,194,304 bytes for a body of 3,000,000;
  // growth has to stop at the limit instead.
  constexpr std::size_t kLimit = 3'000'000;
  for (bool announced : {false, true}) {
    for (std::size_t size : {kLimit, kLimit - 1000, std::size_t{70'000}}) {
      Reply reply = Reply::text(std::string(size, 'x'));
      reply.no_length = !announced;
      server.on("/file", reply);
      auto limited = client();
      limited.max_body = kLimit;
      auto result = base::https_request_blocking(limited, get(server.url("/file")));
      ASSERT_TRUE(result) << size << " " << result.error().detail;
      EXPECT_EQ(result->body.size(), size);
      EXPECT_LE(result->body.capacity(), kLimit) << size << " announced " << announced;
      // An announced length is the buffer's size from the start.
      if (announced) {
        EXPECT_EQ(result->body.capacity(), size);
      }
    }
  }
}

TEST_F(HttpsClientTest, RefusesACertificateFromAnotherAuthority) {
  // This server has an authority of its own, while client() trusts the one of the fixture's
  // server. The token in the body must not leave the client, so the connection has to fail before
  // the request is sent, which the empty list confirms.
  test::HttpsServer stranger;
  stranger.on("/secret", Reply::text("should not be read"));
  base::HttpsRequest request;
  request.method = "POST";
  request.url = stranger.url("/secret");
  request.body = "token";
  auto result = base::https_request_blocking(client(), std::move(request));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().failure, HttpsFailure::network);
  EXPECT_TRUE(stranger.requests().empty());
}

}  // namespace
