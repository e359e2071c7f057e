#include "services/microsoft/loopback_server.h"

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_client.h"

namespace services {
namespace {

using namespace std::chrono_literals;

// Besides letters and digits it holds only - and _, which a query string carries unescaped, so it
// can be pasted into request targets as it is.
constexpr std::string_view kState = "S1x-_state0123456789abcdefghijkl";  // 32 characters
constexpr std::string_view kSignedIn = "You are signed in. You can close this window and return to Brimla.";
constexpr std::string_view kNotCompleted =
    "Sign-in was not completed. You can close this window and return to Brimla.";
constexpr std::string_view kNotVerified = "Sign-in could not be verified. You can close this window.";

// A line ends at the first line feed, and just one carriage return before it is dropped: "GET
// /\r\r\n" gives "GET /\r". Without a line feed the whole text is the line, a trailing carriage
// return included. An empty line and no line are different answers: "\n" gives "", while empty
// input gives nullopt.
TEST(FirstRequestLine, EndsAtTheFirstLineFeed) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> line;
  };
  for (auto c : std::initializer_list<Case>{{"GET / HTTP/1.1\r\nHost: x\r\n", "GET / HTTP/1.1"},
                                            {"GET /\nHost", "GET /"},
                                            {"GET /\r\r\n", "GET /\r"},
                                            {"no line feed\r", "no line feed\r"},
                                            {"\r\nGET /", ""},
                                            {"\n", ""},
                                            {"", std::nullopt}}) {
    EXPECT_EQ(first_request_line(c.text), c.line) << c.text;
  }
}

TEST(ConstantTimeEqual, NeedsTheSameLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("state", "state"));
  // The explicit length of 3 keeps the null byte and what follows it. Built from a plain literal,
  // each view would stop at "a", and a\0b and a\0c would compare equal.
  EXPECT_TRUE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(constant_time_equal("state", "State"));
  EXPECT_FALSE(constant_time_equal("state", "stat"));
  EXPECT_FALSE(constant_time_equal("stat", "state"));
  EXPECT_FALSE(constant_time_equal("", "x"));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(LoopbackPage, IsOneCompleteResponse) {
  const std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brimla</title><style>body{font-family:"
      "-apple-system,Segoe UI,sans-serif;padding:48px;text-align:center;color:#222;}</style></head><body><p>"
      "Größe <b>&</b></p></body></html>";
  // Content-Length counts bytes, not characters: ö and ß take two bytes each in UTF-8, and
  // body.size() counts them that way. The message goes into the page unescaped, tags and ampersand
  // included, so a caller has to pass text that is ready to stand in HTML.
  EXPECT_EQ(html_page_response("404 Not Found", "Größe <b>&</b>"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The state is judged before the error, and the error before the code. An access_denied with a
// wrong state is therefore a state_mismatch and not a cancellation, and a server_error wins over a
// code sent along with it. A GET for the callback path ends the sign-in whatever the verdict,
// while a wrong method, another path or an invalid target leaves the outcome empty.
TEST(LoopbackCallback, AnswersEachRequestAsTheRedirectDeserves) {
  const std::string s(kState);
  struct Case {
    std::string request;
    std::string_view status;
    std::string_view message;
    std::optional<LoopbackOutcome> outcome;  // nothing: the server keeps waiting
  };
  // The outer optional says that the server ends; the inner value says whether it ends with a code
  // or with an error name.
  auto code = [](std::string text) { return std::optional<LoopbackOutcome>(std::move(text)); };
  auto fails = [](std::string_view text) {
    return std::optional<LoopbackOutcome>(std::unexpected(std::string(text)));
  };
  auto get = [](std::string target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; };
  // A repeated parameter takes its last value, so code=a followed by code=b gives b. Values are
  // form-decoded: M.C5%2Bx+y becomes "M.C5+x y". Bytes that are not UTF-8 do not fail the request;
  // \xff and \xfe each turn into U+FFFD, the bytes EF BF BD. A tab separates as well as a space,
  // and the HTTP version may be absent. An error parameter counts even when it is empty.
  for (const auto& c : std::initializer_list<Case>{
           {get("/callback?code=abc&state=" + s), "200 OK", kSignedIn, code("abc")},
           {get("/callback?code=a&state=" + s + "&code=b"), "200 OK", kSignedIn, code("b")},
           {get("/callback?state=" + s + "&code=M.C5%2Bx+y&other=1"), "200 OK", kSignedIn, code("M.C5+x y")},
           {"GET\t/callback?code=c&state=" + s + "\tHTTP/1.1\r\n", "200 OK", kSignedIn, code("c")},
           {"GET /callback?code=c&state=" + s, "200 OK", kSignedIn, code("c")},
           {get("/callback?code=&state=" + s), "400 Bad Request", "Missing authorization code.",
            fails("missing_code")},
           {get("/callback?state=" + s), "400 Bad Request", "Missing authorization code.",
            fails("missing_code")},
           {get("/callback?error=access_denied&state=" + s), "200 OK", kNotCompleted, fails("cancelled")},
           {get("/callback?error=server_error&error_description=x&code=abc&state=" + s), "200 OK",
            kNotCompleted, fails("oauth_error")},
           {get("/callback?error=&state=" + s), "200 OK", kNotCompleted, fails("oauth_error")},
           {get("/callback?error=access_denied&state=wrong"), "400 Bad Request", kNotVerified,
            fails("state_mismatch")},
           {get("/callback?code=abc&state=" + s + "x"), "400 Bad Request", kNotVerified,
            fails("state_mismatch")},
           {get("/callback?code=abc&state=" + s.substr(1)), "400 Bad Request", kNotVerified,
            fails("state_mismatch")},
           {get("/callback?code=abc"), "400 Bad Request", kNotVerified, fails("state_mismatch")},
           {get("/callback"), "400 Bad Request", kNotVerified, fails("state_mismatch")},
           // The method is case-sensitive; a missing one (an empty first line) is no GET either.
           {"get /callback?code=abc&state=" + s + " HTTP/1.1\r\n", "405 Method Not Allowed",
            "Method not allowed.", std::nullopt},
           {"POST /callback?code=abc&state=" + s + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed",
            "Method not allowed.", std::nullopt},
           {"\r\nGET /callback?code=abc&state=" + s + " HTTP/1.1\r\n", "405 Method Not Allowed",
            "Method not allowed.", std::nullopt},
           {get("/favicon.ico"), "404 Not Found", "Not found.", std::nullopt},
           {get("/callback/?code=abc&state=" + s), "404 Not Found", "Not found.", std::nullopt},
           {get("/Callback?code=abc&state=" + s), "404 Not Found", "Not found.", std::nullopt},
           {"GET\r\n", "404 Not Found", "Not found.", std::nullopt},
           {"GET /call", "404 Not Found", "Not found.", std::nullopt},
           {get(":99999/callback?code=abc&state=" + s), "400 Bad Request", "Invalid request.", std::nullopt},
           {"GET /callback?code=\xff\xfe&state=" + s + " HTTP/1.1\r\n", "200 OK", kSignedIn,
            code("\xEF\xBF\xBD\xEF\xBF\xBD")},
       }) {
    CallbackAnswer answer = answer_oauth_callback(c.request, kState);
    EXPECT_EQ(answer.status, c.status) << c.request;
    EXPECT_EQ(answer.message, c.message) << c.request;
    EXPECT_EQ(answer.outcome, c.outcome) << c.request;
  }
}

// One server on its own thread, as a sign-in runs it on the blocking pool.
class RunningServer {
 public:
  // The order of steps matters. The port is read before the listener is moved into the thread. The
  // snapshot is taken before cancel_first advances the generation, so that the server starts with
  // one that is already out of date; taken afterwards it would match, and the server would wait as
  // usual. The lambda captures this, so the object must stay in place until the server ends.
  explicit RunningServer(LoopbackTimes times = {}, bool cancel_first = false) {
    auto listener = platform::LoopbackListener::bind_any_port();
    EXPECT_TRUE(listener);
    port_ = listener->port().value_or(0);
    EXPECT_FALSE(listener->set_nonblocking());
    const std::uint64_t snapshot = generation_.snapshot();
    if (cancel_first) generation_.advance();
    outcome_ = std::async(std::launch::async, [this, times, snapshot, l = std::move(*listener)]() mutable {
      return serve_oauth_loopback(std::move(l), std::string(kState), generation_, snapshot, times);
    });
  }

  std::uint16_t port() const { return port_; }
  void disconnect() { generation_.advance(); }
  // Leaves the result in the future, so it can be called repeatedly, but not after outcome(),
  // which empties the future.
  bool finished_within(std::chrono::milliseconds limit) {
    return outcome_.wait_for(limit) == std::future_status::ready;
  }
  // Works once for each server, because get() takes the result out of the future.
  LoopbackOutcome outcome() {
    EXPECT_TRUE(finished_within(30s));
    return outcome_.get();
  }

 private:
  state::ConnectGeneration generation_;
  std::uint16_t port_ = 0;
  // Declared last and so destroyed first: the destructor of a future from std::async blocks until
  // its thread ends, and that thread uses generation_ up to then. Placed above generation_, it
  // would let the generation die under a running server.
  std::future<LoopbackOutcome> outcome_;
};

std::string callback(std::string_view code) {
  return "/callback?code=" + std::string(code) + "&state=" + std::string(kState);
}

// Requests without an outcome must not use up the server: after a 404 and a 405 it still waits,
// and the callback gets its page. The port is probed only after outcome(), since the running
// server owns the listener until it returns.
TEST(LoopbackServer, KeepsServingUntilTheCallbackThenClosesTheListener) {
  RunningServer server;
  EXPECT_EQ(test::loopback_get(server.port(), "/favicon.ico"),
            html_page_response("404 Not Found", "Not found."));
  EXPECT_EQ(test::loopback_exchange(server.port(), {"POST " + callback("x") + " HTTP/1.1\r\n\r\n"}),
            html_page_response("405 Method Not Allowed", "Method not allowed."));
  EXPECT_FALSE(server.finished_within(100ms));

  EXPECT_EQ(test::loopback_get(server.port(), callback("the-code")), html_page_response("200 OK", kSignedIn));
  EXPECT_EQ(server.outcome(), LoopbackOutcome("the-code"));
  // A second redirect finds no listener.
  EXPECT_FALSE(test::loopback_listening(server.port()));
}

TEST(LoopbackServer, ExaminesOnlyTheFirstReceiveAndDropsSilentConnections) {
  // Only the time for one connection is shortened. The wait for the redirect keeps its default, so
  // dropping a silent connection cannot be confused with the end of the whole sign-in.
  RunningServer server(LoopbackTimes{.connection_timeout = 200ms});
  // Nothing sent: the receive times out and no page is written.
  EXPECT_EQ(test::loopback_exchange(server.port(), {}), "");
  // The second piece of a request line split over two packets is never read.
  EXPECT_EQ(test::loopback_exchange(server.port(), {"GET /call", "back?code=c&state=" + std::string(kState)},
                                    500ms),
            html_page_response("404 Not Found", "Not found."));
  EXPECT_FALSE(server.finished_within(50ms));
  EXPECT_EQ(test::loopback_get(server.port(), "/callback?error=access_denied&state=" + std::string(kState)),
            html_page_response("200 OK", kNotCompleted));
  EXPECT_EQ(server.outcome(), LoopbackOutcome(std::unexpected(std::string("cancelled"))));
}

TEST(LoopbackServer, EndsWithTimeoutWhenNoRedirectComes) {
  RunningServer server(LoopbackTimes{.wait = 300ms});
  // Shows that the port was open at first, so the check at the end cannot pass just because
  // nothing was ever bound.
  EXPECT_TRUE(test::loopback_listening(server.port()));
  EXPECT_EQ(server.outcome(), LoopbackOutcome(std::unexpected(std::string("timeout"))));
  EXPECT_FALSE(test::loopback_listening(server.port()));
}

// The disconnect does nothing but advance the generation, which no longer matches the server's
// snapshot. Its result is the same "cancelled" that a refusal on the sign-in page gives.
TEST(LoopbackServer, ADisconnectEndsTheWaitAndClosesTheListener) {
  RunningServer server;
  EXPECT_FALSE(server.finished_within(100ms));
  server.disconnect();
  EXPECT_TRUE(server.finished_within(10s));
  EXPECT_EQ(server.outcome(), LoopbackOutcome(std::unexpected(std::string("cancelled"))));
  EXPECT_FALSE(test::loopback_listening(server.port()));

  // A disconnect before the server starts ends it before it accepts anything.
  RunningServer late(LoopbackTimes{}, /*cancel_first=*/true);
  EXPECT_EQ(late.outcome(), LoopbackOutcome(std::unexpected(std::string("cancelled"))));
}

TEST(LoopbackServer, ADisconnectEndsTheWaitWhileASenderHoldsAConnection) {
  // The connection's own time would keep it for a minute.
  RunningServer server(LoopbackTimes{.connection_timeout = 60s});
  test::LoopbackPeer silent(server.port());
  ASSERT_TRUE(silent.connected());
  std::this_thread::sleep_for(200ms);  // accepted by now, and waiting for its request
  server.disconnect();
  EXPECT_TRUE(server.finished_within(20s)) << "the disconnect waited for the connection";
  EXPECT_EQ(server.outcome(), LoopbackOutcome(std::unexpected(std::string("cancelled"))));
}

TEST(LoopbackServer, ARequestLongerThanTheFirstReceiveStillGetsThePageWhole) {
  RunningServer server;
  // More than the one receive reads: long cookies, say.
  const std::string request = "GET " + callback("the-code") + " HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                              std::string(3 * kLoopbackReceiveSize, 'c') + "\r\n\r\n";
  test::WholeExchange exchange = test::loopback_exchange_whole(server.port(), request);
  EXPECT_TRUE(exchange.sent);
  EXPECT_EQ(exchange.received, html_page_response("200 OK", kSignedIn));
  EXPECT_FALSE(exchange.reset) << "the browser would see a reset instead of the page";
  EXPECT_EQ(server.outcome(), LoopbackOutcome("the-code"));
}

}  // namespace
}  // namespace services
