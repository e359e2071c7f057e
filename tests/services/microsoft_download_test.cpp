/*
 * Runs whole downloads of a drive item against a scripted HTTP server and a fake token store, then
 * compares one flat string: "ok " plus the file's JSON, or "error " plus a code. A download reads
 * the metadata, then the content, and follows at most one redirect to a content host. The first
 * digit in a download_failed code says which of those three requests went wrong. Replies have to
 * be scripted before the call, and the request log keeps growing through a test, so later checks
 * compare counts or filter by path.
 */
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "services/microsoft/download.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"

namespace services {
namespace {

using test::Reply;

// Both paths lack the "/v1.0" prefix seen in the sent targets; graph() turns them into the form
// the server is scripted with.
constexpr std::string_view kItemPath = "/me/drive/items/01F";
constexpr std::string_view kContentPath = "/me/drive/items/01F/content";

// Compares the text exactly, so key order, escaping and the empty "modifiedAt" are all part of the
// contract. "size" counts raw bytes: 00 FF 10 is 3 and encodes to "AP8Q" without padding, while
// "ab" is 2 and needs one "=" to give "YWI=". The "id" key appears when a second argument is
// passed.
TEST(DownloadedFile, IsWrittenInItsOrderWithPaddedBase64) {
  // The explicit length is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  DownloadedFile file{"a \"b\".pdf", "application/pdf", std::string("\x00\xff\x10", 3), ""};
  EXPECT_EQ(
      write_downloaded_file(file),
      R"({"name":"a \"b\".pdf","mime":"application/pdf","size":3,"modifiedAt":"","dataBase64":"AP8Q"})");
  file.content = "ab";
  file.modified_at = "2024-01-02T03:04:05Z";
  EXPECT_EQ(write_downloaded_file(file, "g-1"),
            R"({"id":"g-1","name":"a \"b\".pdf","mime":"application/pdf","size":2,)"
            R"("modifiedAt":"2024-01-02T03:04:05Z","dataBase64":"YWI="})");
}

// The store already holds the token "at" when a test body starts, so a test of the signed-out
// state must remove it first.
class DownloadTest : public testing::Test {
 protected:
  DownloadTest() { store.put_fresh("at"); }

  // The default id is the one script() answers for; another id needs its own handlers.
  std::string download(std::string id = "01F") {
    return test::outcome(test::run_task(microsoft_download(store, std::move(id))));
  }

  // Sets all three replies on every call, so nothing scripted by an earlier case in the same test
  // stays behind. The two default bodies differ, which lets an answer show whether the bytes came
  // from the content path or from "/file".
  void script(const std::string& metadata, std::optional<Reply> content = std::nullopt,
              std::optional<Reply> file = std::nullopt) {
    server.http().on(test::MicrosoftServer::graph(kItemPath), Reply::json(metadata));
    server.http().on(test::MicrosoftServer::graph(kContentPath), content.value_or(Reply::text("hello")));
    server.http().on("/file", file.value_or(Reply::text("from the content host")));
  }

  // Counts from the start of the test, not from the last script() call, so a loop has to take the
  // count before and after.
  std::size_t content_requests() {
    return server.http().requests(test::MicrosoftServer::graph(kContentPath)).size();
  }

  test::MicrosoftServer server;
  test::FakeMicrosoftAuthStore store;
};

// Builds the expected JSON with the same writer the download uses. Tests that call it therefore
// check the values, and the exact layout is pinned by the DownloadedFile test alone.
std::string answer(std::string_view name, std::string_view mime, std::string_view content,
                   std::string_view modified = "") {
  return "ok " + write_downloaded_file(
                     {std::string(name), std::string(mime), std::string(content), std::string(modified)});
}

// The metadata has no MIME type, so "text/plain" has to come from the name, whose extension is
// matched without regard to case. The log must hold exactly two requests, in metadata, content
// order.
TEST_F(DownloadTest, ChecksTheItemThenFetchesItsContent) {
  script(R"({"id":"01F","name":"notes.TXT","size":5,"lastModifiedDateTime":"2024-01-02T03:04:05Z"})");
  EXPECT_EQ(download(), answer("notes.TXT", "text/plain", "hello", "2024-01-02T03:04:05Z"));
  auto sent = server.http().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1.0/me/drive/items/01F?$select=id,name,size,folder,file,lastModifiedDateTime");
  EXPECT_EQ(sent[1].target, "/v1.0/me/drive/items/01F/content");
  for (const auto& request : sent) {
    EXPECT_EQ(*request.header("authorization"), "Bearer at");
    EXPECT_EQ(*request.header("user-agent"), "Brimla-Desktop/1.1.2");
  }

  // The id "b!D~01G" splits at "~" into drive "b!D" and item "01G", which moves both requests
  // under "/drives". The reported image/png loses to the .jpg name, so the answer says image/jpeg.
  server.http().on(test::MicrosoftServer::graph("/drives/b!D/items/01G"),
                   Reply::json(R"({"name":"p.jpg","file":{"mimeType":"image/png"}})"));
  server.http().on(test::MicrosoftServer::graph("/drives/b!D/items/01G/content"), Reply::text("png?"));
  EXPECT_EQ(download("b!D~01G"), answer("p.jpg", "image/jpeg", "png?"));
}

// Folders, unsupported types and an oversized "size" are refused from the metadata alone. An empty
// file passes that check and fails once its content has arrived. The PDF limit is inclusive:
// 104857600 passes and 104857601 does not.
TEST_F(DownloadTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string metadata;
    std::optional<Reply> content;
    std::string answer;
    // True when the metadata passes, in which case exactly one more content request must show up
    // in the log.
    bool content_requested;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"folder named like a file", R"({"name":"a.pdf","folder":{}})", {}, "error unsupported", false},
           {"unsupported type",
            R"({"name":"clip.mp4","file":{"mimeType":"video/mp4"}})",
            {},
            "error unsupported",
            false},
           {"PDF at the limit",
            R"({"name":"a.pdf","size":104857600})",
            {},
            answer("a.pdf", "application/pdf", "hello"),
            true},
           {"PDF over the limit", R"({"name":"a.pdf","size":104857601})", {}, "error too_large", false},
           {"empty file", R"({"name":"a.txt","size":0})", Reply::text(""), "error download_failed", true},
       }) {
    SCOPED_TRACE(c.name);
    const std::size_t before = content_requests();
    script(c.metadata, c.content);
    EXPECT_EQ(download(), c.answer);
    EXPECT_EQ(content_requests(), before + (c.content_requested ? 1 : 0));
  }
}

// Errors read as step-status: step 1 is the metadata, 2 the content, 3 the redirect target. The
// status is 0 when a reply came but could not be used, such as a negative size (1-0) or a refused
// redirect target (2-0). A 401 means "expired" at step 1 but stays 2-401 at step 2. A redirect
// from the content host is not followed and gives 3-302.
TEST_F(DownloadTest, NamesTheStepThatFailed) {
  struct Case {
    const char* name;
    Reply metadata;
    std::optional<Reply> content;
    std::optional<Reply> file;
    std::string answer;
  };
  // Points back at the same server with its real port, so an absolute redirect ends at the "/file"
  // handler.
  const std::string file_url = "https://localhost:" + std::to_string(server.http().port()) + "/file";
  // Leaving out "size" is accepted, unlike the -1 of the unreadable case, so these cases get as
  // far as the content request.
  const std::string ok = R"({"name":"a.txt"})";
  // Filled in by hand because Reply::redirect() takes a target, and this case needs a 302 with no
  // Location at all.
  Reply bare_redirect;
  bare_redirect.status = 302;
  for (const auto& c : std::initializer_list<Case>{
           {"metadata refused", Reply::json("{}", 401), {}, {}, "error expired"},
           {"metadata missing", Reply::json("{}", 404), {}, {}, "error download_failed:1-404"},
           {"metadata failing", Reply::json("{}", 500), {}, {}, "error download_failed:1-500"},
           {"metadata unreadable",
            Reply::json(R"({"name":"a.txt","size":-1})"),
            {},
            {},
            "error download_failed:1-0"},
           {"content refused", Reply::json(ok), Reply::json("{}", 401), {}, "error download_failed:2-401"},
           {"content missing", Reply::json(ok), Reply::json("{}", 404), {}, "error download_failed:2-404"},
           {"redirect to http",
            Reply::json(ok),
            Reply::redirect("http://localhost/file"),
            {},
            "error download_failed:2-0"},
           {"redirect without Location", Reply::json(ok), bare_redirect, {}, "error download_failed:2-0"},
           {"redirect with a control byte",
            Reply::json(ok),
            Reply::redirect("/fi\x7Fle"),
            {},
            "error download_failed:2-0"},
           {"redirect that does not parse",
            Reply::json(ok),
            Reply::redirect("https://[::1/file"),
            {},
            "error download_failed:2-0"},
           {"redirect to the content host",
            Reply::json(ok),
            Reply::redirect(file_url, 307),
            {},
            answer("a.txt", "text/plain", "from the content host")},
           {"relative redirect",
            Reply::json(ok),
            Reply::redirect("/file?sig=1", 302),
            {},
            answer("a.txt", "text/plain", "from the content host")},
           {"second redirect", Reply::json(ok), Reply::redirect("/file"), Reply::redirect("/elsewhere"),
            "error download_failed:3-302"},
           {"content host failing", Reply::json(ok), Reply::redirect(file_url), Reply::text("gone", 410),
            "error download_failed:3-410"},
       }) {
    SCOPED_TRACE(c.name);
    // Does not use script(), which wraps the metadata as a successful JSON reply; here its status
    // varies too.
    server.http().on(test::MicrosoftServer::graph(kItemPath), c.metadata);
    server.http().on(test::MicrosoftServer::graph(kContentPath), c.content.value_or(Reply::text("hello")));
    server.http().on("/file", c.file.value_or(Reply::text("from the content host")));
    EXPECT_EQ(download(), c.answer);
  }
  // The token never reaches the content host, and a refused content request keeps the sign-in.
  auto fetched = server.http().requests("/file");
  // Without this check the loop below would pass on an empty log and prove nothing.
  ASSERT_FALSE(fetched.empty());
  for (const auto& request : fetched) EXPECT_EQ(request.header("authorization"), nullptr) << request.target;
  EXPECT_TRUE(store.bytes());
}

// The metadata gives no size, so the limit has to be enforced on the body itself. It must hold for
// a body without a length, a body with one, and a body reached through a redirect.
TEST_F(DownloadTest, StopsAtTheSizeLimitOfTheType) {
  const std::string limit(3'500'000, 'j');
  const std::string over(3'500'001, 'j');
  Reply unannounced = Reply::text(over);
  // This flag is the one difference between the two oversized replies: without a length, the
  // excess shows only while the body is being read.
  unannounced.no_length = true;
  Reply announced = Reply::text(over);
  Reply exact = Reply::text(limit);
  exact.no_length = true;
  const std::string jpeg = R"({"name":"photo.jpg"})";

  script(jpeg, unannounced);
  EXPECT_EQ(download(), "error too_large");
  script(jpeg, announced);
  EXPECT_EQ(download(), "error too_large");
  script(jpeg, Reply::redirect("/file"), announced);
  EXPECT_EQ(download(), "error too_large");

  // Exactly 3,500,000 bytes with no length must pass, which catches a limit that is off by one.
  // The task is run directly because the JSON has to be parsed; its base64 text alone is 4,666,668
  // characters.
  script(jpeg, exact);
  auto file = test::run_task(microsoft_download(store, "01F"));
  ASSERT_TRUE(file) << file.error();
  auto parsed = base::parse_json(*file);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["size"], 3'500'000);
  auto content = base::base64_decode((*parsed)["dataBase64"].get<std::string>());
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 3'500'000u);
}

// With an empty store, a malformed id still gives invalid_item_id, so the id is checked before the
// token. A well-formed id gets past that and stops at not_connected. Neither sends a request.
TEST_F(DownloadTest, AnInvalidIdIsRefusedBeforeTheTokenIsLookedFor) {
  store.remove();
  for (const char* id : {"", "a b", "a~b~c", "../x"}) EXPECT_EQ(download(id), "error invalid_item_id") << id;
  EXPECT_EQ(download("01F"), "error not_connected");
  EXPECT_TRUE(server.http().requests().empty());
}

}  // namespace
}  // namespace services
