/*
 * Tests the Google file picker from the parsing of raw HTTP text up to the whole pick command. A
 * pick serves a page on a loopback port, sends the browser there with a nonce in the address, and
 * waits until the page posts back the chosen files or a cancel with the same nonce. The first
 * groups call the parsing, routing and page functions directly, the next run the server on its own
 * thread, and the last adds the browser launch and the downloads. The server also ends on a
 * time-out, or when state::google_connect_generation moves past the snapshot it was given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "base/url.h"
#include "services/google_drive/picker.h"
#include "services/google_drive/picker_page.h"
#include "state/connect_generation.h"
#include "support/google_drive_env.h"
#include "support/loopback_client.h"
#include "support/run_task.h"

namespace services::google_drive {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNonce = "N0nce-abcdefghijklmnopqrstuvwxyz";

// The extra headers go in as they are, ahead of the computed Content-Length, so each has to bring
// its own line ending.
std::string post(std::string_view body, std::string_view extra_headers = "") {
  return fmt::format(
      "POST /picked HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n{}"
      "Content-Length: {}\r\n\r\n{}",
      extra_headers, body.size(), body);
}

std::string get(std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
}

// The files are pasted in as ready JSON and the nonce is not escaped, so callers pass text that
// needs no escaping.
std::string submission(std::string_view nonce, bool cancelled, std::string_view files = "[]") {
  return fmt::format(R"({{"nonce":"{}","cancelled":{},"files":{}}})", nonce, cancelled, files);
}

// The answer to `request` sent on a connection of its own.
std::string answer_to(std::uint16_t port, const std::string& request) {
  // A failed connection turns into text, so the comparison in the test fails with a readable
  // message.
  return test::loopback_exchange(port, {request}).value_or("<no connection>");
}

std::string status_line(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(PickerRequest, ContentLengthDecidesWhereTheRequestEnds) {
  struct Case {
    const char* header;  // the Content-Length line, or nothing
    RequestState state;
    std::size_t body = 0;
  };
  // The request ends in the four bytes "body". A length of 4 is met, while 5 leaves one byte to
  // wait for. 20000 is refused at once and not waited for. The header name matches in any case but
  // only as a whole, so X-Content-Length is ignored and the body counts as empty. A plus sign is
  // allowed before digits, not alone.
  for (auto c : std::initializer_list<Case>{
           {nullptr, RequestState::complete, 0},
           {"Content-Length: 4", RequestState::complete, 4},
           {"content-LENGTH :  +4 ", RequestState::complete, 4},
           {"Content-Length: 5", RequestState::incomplete},
           {"Content-Length: 20000", RequestState::bad},
           {"Content-Length: -1", RequestState::bad},
           {"Content-Length: +", RequestState::bad},
           {"Content-Length: ", RequestState::bad},
           {"Content-Length: 4x", RequestState::bad},
           {"Content-Length: 99999999999999999999999", RequestState::bad},
           {"X-Content-Length: 9", RequestState::complete, 0},
       }) {
    std::string request = "POST /picked HTTP/1.1\r\nHost: h\r\n";
    if (c.header) request += std::string(c.header) + "\r\n";
    request += "\r\nbody";
    std::size_t size = 0;
    EXPECT_EQ(picker_request_state(request, size), c.state) << (c.header ? c.header : "none");
    if (c.state == RequestState::complete) {
      // The size covers the head with its blank line and the declared body, not whatever follows:
      // without a Content-Length, the four bytes of "body" stay outside it.
      EXPECT_EQ(size, request.size() - 4 + c.body);
    }
  }
  std::size_t size = 0;
  // The blank line that ends the head is still to come.
  EXPECT_EQ(picker_request_state("GET /picker HTTP/1.1\r\nHost: h\r\n", size), RequestState::incomplete);
  // A full buffer whose head has not ended can no longer become a valid request, so waiting on
  // would be pointless.
  EXPECT_EQ(picker_request_state(std::string(kMaxPickerRequest, 'a'), size), RequestState::bad);
  // Head and body together may fill the limit exactly.
  const std::string head = "POST /picked HTTP/1.1\r\nContent-Length: ";
  // What remains for the body is the limit less the head, five digits for the length itself and
  // four bytes for the blank line. The 5 holds while the body length has five digits; if the limit
  // changes so that it does not, this sum has to change too.
  std::string full = head + std::to_string(kMaxPickerRequest - head.size() - 5 - 4) + "\r\n\r\n";
  full.resize(kMaxPickerRequest, 'x');
  EXPECT_EQ(picker_request_state(full, size), RequestState::complete);
  EXPECT_EQ(size, kMaxPickerRequest);
}

TEST(PickerRequest, RoutesEachRequest) {
  const std::string right = fmt::format("/picker?nonce={}", kNonce);
  struct Case {
    std::string request;
    const char* status;
    const char* body;  // nullptr: the page
    // Whether the request ends the serving; a refused one must leave the server waiting.
    bool ends = false;
  };
  // Of several nonces the first one counts, so a right one followed by another passes and the
  // reverse does not. The method is matched in its exact case, and a GET of the submission path is
  // simply not found. A submission that cannot be read, or has no nonce, gets 400; a readable one
  // with the wrong nonce gets 403.
  for (const auto& c : std::vector<Case>{
           {get(right), "200 OK", nullptr},
           {get(right + "&nonce=other"), "200 OK", nullptr},
           {get("/picker?nonce=other&nonce=" + std::string(kNonce)), "403 Forbidden", "Forbidden"},
           {get("/picker"), "403 Forbidden", "Forbidden"},
           {get("/picker?nonce=" + std::string(kNonce.substr(1))), "403 Forbidden", "Forbidden"},
           {get("/favicon.ico"), "404 Not Found", "Not found"},
           {get("/picked"), "404 Not Found", "Not found"},
           {fmt::format("get {} HTTP/1.1\r\n\r\n", right), "404 Not Found", "Not found"},
           {"", "404 Not Found", "Not found"},
           {post("not json"), "400 Bad Request", "Bad request"},
           {post(R"({"cancelled":true})"), "400 Bad Request", "Bad request"},
           {post(submission("other", false)), "403 Forbidden", "Forbidden"},
           {post(submission(kNonce, true)), "200 OK", R"({"ok":true})", true},
           {post(submission(kNonce, false)), "200 OK", R"({"ok":true})", true},
       }) {
    PickerRouted routed = route_picker_request(c.request, kNonce, "<page>");
    EXPECT_EQ(routed.answer.status, c.status) << c.request;
    EXPECT_EQ(routed.answer.body, c.body ? c.body : "<page>") << c.request;
    // A monostate outcome means that the server goes on serving.
    EXPECT_EQ(!std::holds_alternative<std::monostate>(routed.outcome), c.ends) << c.request;
  }
  EXPECT_TRUE(std::holds_alternative<PickerCancelled>(
      route_picker_request(post(submission(kNonce, true)), kNonce, "").outcome));
  EXPECT_EQ(route_picker_request(get(right), kNonce, "").answer.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(route_picker_request(get("/x"), kNonce, "").answer.content_type, "text/plain");
}

TEST(PickerSubmission, ReadsTheBodyStrictly) {
  struct Case {
    const char* body;
    bool valid;
    std::size_t files = 0;
  };
  // Only the nonce is required, and an id in each listed file. Unknown members are skipped at both
  // levels, but a known one of the wrong type, null included, or given twice refuses the whole
  // submission, not just the file it belongs to.
  for (
      auto c : std::initializer_list<Case>{
          {R"({"nonce":"n"})", true},
          {R"({"nonce":"n","cancelled":false,"files":[{"id":"a"},{"id":"b","name":"B","mimeType":"m","x":1}]})",
           true, 2},
          {R"({"nonce":"n","extra":{"deep":1}})", true},
          {R"({"nonce":"n","nonce":"n"})", false},
          {R"({"nonce":"n","cancelled":"yes"})", false},
          {R"({"nonce":"n","cancelled":null})", false},
          {R"({"nonce":"n","files":{}})", false},
          {R"({"nonce":"n","files":[{"name":"no id"}]})", false},
          {R"({"nonce":"n","files":[{"id":7}]})", false},
          {R"({"nonce":"n","files":[{"id":"a","id":"b"}]})", false},
          {R"({"nonce":5})", false},
          {R"(["n",false,[]])", false},
          {R"({"nonce":"n","files":[["a","A","m"]]})", false},
          {"", false},
      }) {
    auto read = read_picker_submission(c.body);
    EXPECT_EQ(read.has_value(), c.valid) << c.body;
    if (read) {
      EXPECT_EQ(read->files.size(), c.files) << c.body;
    }
  }
}

TEST(PickedItems, KeepsTheFirstTenValidIds) {
  std::vector<PickedGoogleDriveItem> items;
  items.push_back({"a/b", "slash", ""});
  items.push_back({"", "empty", ""});
  items.push_back({std::string(257, 'x'), "long", ""});
  items.push_back({std::string(256, 'x'), "longest", ""});
  for (int i = 0; i < 12; ++i) items.push_back({fmt::format("id-{}_.x", i), fmt::format("f{}", i), ""});
  // The limit of ten applies after the invalid ids are dropped. The slash, the empty id and the
  // one of 257 characters go, the one of 256 stays and comes first, and id-0 to id-8 fill the
  // other nine places, so the last kept is f8.
  auto kept = take_valid_picked_items(items);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept[0].name, "longest");
  EXPECT_EQ(kept[9].name, "f8");
}

TEST(PickerPage, CarriesTheValuesAsLiteralsThatCannotEndTheScript) {
  auto page = picker_page_html("ya29.tok</script><script>alert(1)//", "K\"ey", "123", std::string(kNonce));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Brimla — Google Drive</title>"), std::string::npos);
  EXPECT_NE(page->find(R"(<p id="msg">Opening Google Drive picker…</p>)"), std::string::npos);
  EXPECT_NE(page->find(R"(const TOKEN = "ya29.tok\u003c/script>\u003cscript>alert(1)//";)"),
            std::string::npos);
  EXPECT_NE(page->find(R"(const KEY = "K\"ey";)"), std::string::npos);
  EXPECT_NE(page->find(R"(const APP_ID = "123";)"), std::string::npos);
  EXPECT_NE(page->find(fmt::format(R"(const NONCE = "{}";)", kNonce)), std::string::npos);
  EXPECT_NE(page->find(R"(<script src="https://apis.google.com/js/api.js")"), std::string::npos);
  EXPECT_EQ(page->find("</script><script>alert"), std::string::npos);
  // A lone 0xFF byte is not valid UTF-8, so the value cannot be written as a literal and no page
  // is made.
  EXPECT_EQ(picker_page_html("a\xff", "", "", "n").error(), "encode_failed");
}

// A picker server on its own thread, as the pick runs it.
class PickerServer : public testing::Test {
 protected:
  PickerServer() { start({}); }

  void start(PickerTimes times) {
    auto listener = platform::LoopbackListener::bind_any_port();
    // set_nonblocking() reports a failure by a true result. An exception also stops the
    // constructor that calls this, whereas a failed ASSERT would merely return from here.
    if (!listener || listener->set_nonblocking()) throw std::runtime_error("listener");
    // Read before the listener is moved into the task, which owns it from then on.
    port = *listener->port();
    outcome = std::async(std::launch::async, [this, times, l = std::move(*listener)]() mutable {
      return serve_picker_page(std::move(l), std::string(kNonce), "tok", "key", "123", snapshot, times);
    });
  }

  std::expected<std::vector<PickedGoogleDriveItem>, std::string> result() {
    // Aborting is deliberate: if the test merely failed, the destructor of the future would go on
    // waiting for the same stuck task.
    if (outcome.wait_for(30s) != std::future_status::ready) std::abort();
    return outcome.get();
  }

  // Taken before the constructor's body starts the server, so any later advance counts as a
  // disconnect, however soon it comes.
  std::uint64_t snapshot = state::google_connect_generation.snapshot();
  std::uint16_t port = 0;
  // Declared last and therefore destroyed first. The destructor of a future from std::async waits
  // for its task, which reads the snapshot through `this`.
  std::future<std::expected<std::vector<PickedGoogleDriveItem>, std::string>> outcome;
};

TEST_F(PickerServer, ServesThePageAndKeepsWaitingUntilTheRightSubmission) {
  auto forbidden = answer_to(port, get("/picker"));
  // Compared in full, so the headers and their order are fixed as well; 9 is the length of
  // "Forbidden".
  EXPECT_EQ(
      forbidden,
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: "
      "9\r\nConnection: close\r\n\r\nForbidden");
  auto page = answer_to(port, get(fmt::format("/picker?nonce={}", kNonce)));
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("const TOKEN = \"tok\";"), std::string::npos);
  EXPECT_NE(page.find(fmt::format("Content-Length: {}\r\n", body_of(page).size())), std::string::npos);
  // The page may be fetched again.
  EXPECT_EQ(status_line(answer_to(port, get(fmt::format("/picker?nonce={}", kNonce)))), "HTTP/1.1 200 OK");
  // None of the refused requests from here to the wrong nonce may end the serving, or the
  // submission after them would find the port closed.
  EXPECT_EQ(status_line(answer_to(port, post("{not json"))), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(answer_to(port, post("{}", "Content-Length: 20000\r\n"))),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(answer_to(port, "POST /picked HTTP/1.1\r\nContent-Length: -1\r\n\r\n")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(answer_to(port, post(submission("other", false)))), "HTTP/1.1 403 Forbidden");
  // Head and body in several pieces.
  const std::string request =
      post(submission(kNonce, false, R"([{"id":"f1","name":"Plan","mimeType":"x"},{"id":"f2"}])"));
  std::vector<std::string> pieces;
  // Cuts of 40 bytes fall wherever they fall, inside header lines or in the JSON, so the server
  // has to collect until the request is complete.
  for (std::size_t i = 0; i < request.size(); i += 40) pieces.push_back(request.substr(i, 40));
  auto answer = test::loopback_exchange(port, pieces, 2ms).value_or("");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(answer), R"({"ok":true})");
  auto picked = result();
  ASSERT_TRUE(picked) << picked.error();
  ASSERT_EQ(picked->size(), 2u);
  EXPECT_EQ((*picked)[0].name, "Plan");
  // The second file gave nothing but its id, which is enough, and the order of the submission is
  // kept.
  EXPECT_EQ((*picked)[1].id, "f2");
  EXPECT_FALSE(test::loopback_listening(port)) << "the listener is closed";
}

TEST_F(PickerServer, ACancelInThePickerEndsWithCancelled) {
  // The page gets its normal answer before the serving ends, so a cancel looks like a success to
  // the browser.
  auto answer = answer_to(port, post(submission(kNonce, true)));
  EXPECT_EQ(body_of(answer), R"({"ok":true})");
  EXPECT_EQ(result().error(), "cancelled");
}

TEST_F(PickerServer, ADisconnectEndsTheServing) {
  // Gives the server time to be waiting when the counter moves. The result does not depend on it,
  // because the snapshot is older than the advance in either case.
  std::this_thread::sleep_for(50ms);
  state::google_connect_generation.advance();
  EXPECT_EQ(result().error(), "cancelled");
}

TEST(PickerServerWait, EndsWithTimeoutAndAnswersAnIdleConnectionWith400) {
  auto listener = platform::LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener && !listener->set_nonblocking());
  const std::uint16_t port = *listener->port();
  auto outcome = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    // Two separate limits: 200 ms for a single connection and 800 ms for the whole serving. The
    // first has to be clearly shorter, so that the idle connection gets its 400 while the server
    // is still running.
    return serve_picker_page(std::move(l), "n", "t", "", "", state::google_connect_generation.snapshot(),
                             {.wait = 800ms, .connection_timeout = 200ms});
  });
  // A head that never ends: the connection's time-out answers it.
  EXPECT_EQ(status_line(answer_to(port, "GET /picker?nonce=n HTTP/1.1\r\n")), "HTTP/1.1 400 Bad Request");
  // The connection's time-out did not end the serving; the overall wait did.
  EXPECT_EQ(outcome.get().error(), "timeout");
}

TEST(PickerServerWait, TheConnectionsTimeCoversTheWholeRequest) {
  auto listener = platform::LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener && !listener->set_nonblocking());
  const std::uint16_t port = *listener->port();
  auto outcome = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    return serve_picker_page(std::move(l), std::string(kNonce), "t", "", "",
                             state::google_connect_generation.snapshot(),
                             {.wait = 20s, .connection_timeout = 300ms});
  });
  // Each piece well within the time-out, the whole request far beyond it: it never gets the page.
  const std::string request = get(fmt::format("/picker?nonce={}", kNonce));
  // The request is 80 bytes long, which makes 27 pieces. At 40 ms between them it takes about a
  // second against the 300 ms allowed. If the time started afresh with each piece, it would not
  // run out and the page would be sent.
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < request.size(); i += 3) pieces.push_back(request.substr(i, 3));
  EXPECT_EQ(status_line(test::loopback_exchange(port, pieces, 40ms).value_or("")),
            "HTTP/1.1 400 Bad Request");
  // The task takes its snapshot on its own thread, and the 400 above proves that this has
  // happened, so the advance is seen as a later change. Without it the test would sit out the 20
  // seconds.
  state::google_connect_generation.advance();
  EXPECT_EQ(outcome.get().error(), "cancelled");
}

TEST(PickerServerWait, ADisconnectEndsTheServingWhileASenderHoldsAConnection) {
  auto listener = platform::LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener && !listener->set_nonblocking());
  const std::uint16_t port = *listener->port();
  // The connection's own time would keep it for a minute.
  auto outcome = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    return serve_picker_page(std::move(l), std::string(kNonce), "t", "", "",
                             state::google_connect_generation.snapshot(), {.connection_timeout = 60s});
  });
  // Kept in a variable so that the connection stays open while the disconnect is tested.
  test::LoopbackPeer slow(port);
  ASSERT_TRUE(slow.send("GET /picker"));
  std::this_thread::sleep_for(200ms);  // accepted by now, its request unfinished
  // The pause above also makes sure that the task has taken its snapshot; an advance before that
  // would go unnoticed.
  state::google_connect_generation.advance();
  // 20 seconds is well short of the connection's 60, so a server that stayed with its open
  // connection is caught here.
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << "the disconnect waited for the connection";
  EXPECT_EQ(outcome.get().error(), "cancelled");
}

// The whole command: the browser opens the page, the user picks, and each item is downloaded.
class GooglePick : public testing::Test, protected test::GoogleDriveEnv {
 protected:
  GooglePick() { store.put("tok", "refresh", base::unix_now() + 3600, "me"); }

  // The pick returns only after the page has been answered, so it runs on a thread of its own
  // while the test plays the browser.
  std::future<std::expected<std::string, std::string>> start() {
    return std::async(std::launch::async, [this] { return test::run_task(google_drive_pick(store)); });
  }

  // The port and nonce of the page the browser was sent to.
  std::pair<std::uint16_t, std::string> opened_page() {
    // Blocks until the pick has launched the browser, after which the port is already open. The
    // at() throws if no address arrived in time.
    auto urls = launches.wait_for_urls(1);
    auto url = base::parse_url(urls.at(0));
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->host(), "127.0.0.1");
    EXPECT_EQ(url->path(), "/picker");
    return {*url->port(), url->query_pairs().at(0).value};
  }

  void serve_file(const std::string& id, std::string meta, std::string content, int meta_status = 200) {
    // Captured by value, because the handler is called long after the strings of the calling loop
    // are gone.
    google.on("/drive/v3/files/" + id, [=](const test::Request& request) {
      if (request.target.ends_with("?alt=media")) return test::Reply::text(content);
      return test::Reply::json(meta, meta_status);
    });
  }
};

TEST_F(GooglePick, NoProcessArgumentsHoldTheNonceWhileThePageWaits) {
  auto outcome = start();
  auto [port, nonce] = opened_page();
  const test::UrlLaunch launch = launches.wait_for(1).at(0);
  // An empty text means that the nonce was found in none of the launch's arguments. Fetching the
  // page next shows that the browser was still given the right one.
  EXPECT_EQ(test::secrets_in_arguments(launch, {nonce}), "");
  EXPECT_EQ(status_line(answer_to(port, get("/picker?nonce=" + nonce))), "HTTP/1.1 200 OK");
  // Ends the pick at once instead of leaving it to its time-out.
  state::google_connect_generation.advance();
  EXPECT_EQ(outcome.get().error(), "cancelled");
}

TEST_F(GooglePick, DownloadsTheFirstTenValidItemsAndReportsFailuresInOrder) {
  std::string files = "[";
  // Of the twelve, number 3 has an invalid id and drops out before the count, so f0 to f10 without
  // it make up the ten. Number 5 is among them although its metadata answers 404, which leaves
  // nine files and one failure; f11 is one too many.
  for (int i = 0; i < 12; ++i) {
    std::string id = fmt::format("f{}", i);
    if (i == 3) id = "bad/id";
    if (i == 5) {
      google.on("/drive/v3/files/f5", test::Reply::json(R"({"error":"gone"})", 404));
    } else {
      serve_file(id,
                 fmt::format(R"({{"id":"{}","name":"n{}.txt","mimeType":"text/plain","size":"1"}})", id, i),
                 "x");
    }
    // The picked name differs from the one in the metadata, so the answer shows which was used: a
    // failure carries the picked name, a downloaded file the one from Drive.
    files += fmt::format(R"({}{{"id":"{}","name":"picked {}","mimeType":"ignored"}})", i ? "," : "", id, i);
  }
  files += "]";

  auto outcome = start();
  auto [port, nonce] = opened_page();
  EXPECT_EQ(status_line(answer_to(port, get("/picker?nonce=" + nonce))), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(answer_to(port, post(submission(nonce, false, files)))), R"({"ok":true})");
  auto answer = outcome.get();
  ASSERT_TRUE(answer) << answer.error();
  auto json = base::parse_json(*answer);
  ASSERT_TRUE(json);
  std::vector<std::string> fetched;
  for (const auto& file : (*json)["files"]) fetched.push_back(file["id"].get<std::string>());
  EXPECT_EQ(fetched, (std::vector<std::string>{"f0", "f1", "f2", "f4", "f6", "f7", "f8", "f9", "f10"}));
  EXPECT_EQ(base::to_json_text((*json)["failed"]), R"([{"id":"f5","name":"picked 5","code":"missing"}])");
  // The "ignored" type from the page is gone too: type and name come from the metadata, and the
  // one byte "x" is "eA==" in Base64.
  EXPECT_EQ(
      base::to_json_text((*json)["files"][0]),
      R"({"id":"f0","name":"n0.txt","mime":"text/plain","size":1,"modifiedAt":"","dataBase64":"eA=="})");
  // The extra item is not just left out of the answer, it is not even asked for.
  EXPECT_TRUE(google.requests("/drive/v3/files/f11").empty());
  for (const auto& request : google.requests()) EXPECT_EQ(*request.header("authorization"), "Bearer tok");
}

TEST_F(GooglePick, ASubmissionWithoutFilesAnswersEmptyLists) {
  auto outcome = start();
  auto [port, nonce] = opened_page();
  // Without the cancelled member the submission counts as a pick of nothing, which is a success
  // with two empty lists and not a cancel.
  answer_to(port, post(fmt::format(R"({{"nonce":"{}"}})", nonce)));
  EXPECT_EQ(outcome.get().value_or("?"), R"({"files":[],"failed":[]})");
}

TEST_F(GooglePick, RefusesBeforeOpeningAnythingWhenItCannot) {
  // The sign-in is still stored here, so the bad app id alone causes the refusal; below it is the
  // other way round.
  user.set_env("BRIMLA_GOOGLE_APP_ID", "x1");
  EXPECT_EQ(test::run_task(google_drive_pick(store)).error(), "not_configured");
  user.set_env("BRIMLA_GOOGLE_APP_ID", std::string(test::kGoogleAppId));
  store.remove();
  EXPECT_EQ(test::run_task(google_drive_pick(store)).error(), "not_connected");
  // Both refusals came before the browser was launched.
  EXPECT_TRUE(launches.recorded().empty());
}

}  // namespace
}  // namespace services::google_drive
