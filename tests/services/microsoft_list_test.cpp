/*
 * Tests drive listing from its parts up to the full call: classifying a file, turning an id into a
 * path, reading a reply into items, and keeping continuation URLs behind tokens. The full call
 * takes a token first, picks root, folder, search or a stored continuation from its arguments,
 * fetches it and returns items plus a token for the next page. Continuation tokens live in one
 * table outside any fixture, so tests that use it must clear it first. Items are compared as exact
 * JSON text, which makes key order matter.
 */
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "services/microsoft/connect.h"
#include "services/microsoft/file_limits.h"
#include "services/microsoft/graph_item.h"
#include "services/microsoft/listing.h"
#include "services/microsoft/next_links.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"

namespace services {
namespace {

using test::Reply;

constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// The query in the form that root and folder listings send it, with "$" and commas unescaped; a
// search sends the same fields escaped.
constexpr std::string_view kSelect =
    "$top=50&$select=id,name,size,folder,file,lastModifiedDateTime,parentReference";

// A known extension wins: "x.jpg" reported as image/png is image/jpeg. Otherwise the reported type
// is trimmed, lower-cased and compared whole, so "photo.heic" is accepted as image/jpeg, while
// "text/plain; charset=utf-8" is refused because of its parameter. The extension needs its dot:
// ".png" counts and "pdf" does not. A type that is blank after trimming, even one holding just a
// no-break space, becomes application/octet-stream.
TEST(ClassifySupportedFile, TheNameDecidesBeforeTheReportedType) {
  struct Case {
    const char* name;
    const char* mime;
    bool supported;
    // Documents get 104,857,600 bytes and images 3,500,000. For an unsupported file this is 0 and
    // means that no limit applies, so look at "supported" first.
    std::uint64_t limit;
    std::string_view type;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"report.pdf", "application/octet-stream", true, 104'857'600, "application/pdf"},
           {"a.PDF", "", true, 104'857'600, "application/pdf"},
           {"Brief.DocX", "", true, 104'857'600, kDocx},
           {"notes.TXT", "", true, 104'857'600, "text/plain"},
           {"photo.heic", "image/jpeg", true, 3'500'000, "image/jpeg"},
           {"x.jpg", "image/png", true, 3'500'000, "image/jpeg"},
           {"x.jpeg", "", true, 3'500'000, "image/jpeg"},
           {".png", "", true, 3'500'000, "image/png"},
           {"y.webp", "", true, 3'500'000, "image/webp"},
           {"x.jpe", " Image/JPEG\t", true, 3'500'000, "image/jpeg"},
           {"scan", "APPLICATION/PDF", true, 104'857'600, "application/pdf"},
           {"a.pdfx", "text/plain; charset=UTF-8", false, 0, "text/plain; charset=utf-8"},
           {"pdf", "", false, 0, "application/octet-stream"},
           {"sheet.xlsx", " \u00A0", false, 0, "application/octet-stream"},
           {"movie.mp4", "video/mp4", false, 0, "video/mp4"},
           {"x.gif", "image/gif", false, 0, "image/gif"},
       }) {
    FileClassification kind = classify_supported_file(c.name, c.mime);
    EXPECT_EQ(kind.supported, c.supported) << c.name;
    EXPECT_EQ(kind.size_limit, c.limit) << c.name;
    EXPECT_EQ(kind.mime_type, c.type) << c.name;
  }
}

// An id is either an item alone or "drive~item", and the path comes back without a leading slash.
// The limit of 256 applies to each part, so a combined id of 513 characters is still valid.
// Slashes, percent signs, spaces and non-ASCII letters are refused, which keeps an id from adding
// path segments of its own, plain or escaped.
TEST(ItemIdToPath, AcceptsOnlyTheTwoIdForms) {
  struct Case {
    std::string id;
    std::optional<std::string> path;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"01ABC!12.x_y-z", "me/drive/items/01ABC!12.x_y-z"},
           {"b!Ab_9~01ABC", "drives/b!Ab_9/items/01ABC"},
           {std::string(256, 'a'), "me/drive/items/" + std::string(256, 'a')},
           {std::string(256, 'd') + "~" + std::string(256, 'i'),
            "drives/" + std::string(256, 'd') + "/items/" + std::string(256, 'i')},
           {std::string(257, 'a'), std::nullopt},
           {"", std::nullopt},
           {"a~b~c", std::nullopt},
           {"~x", std::nullopt},
           {"x~", std::nullopt},
           {" abc", std::nullopt},
           {"abc ", std::nullopt},
           {"a/b", std::nullopt},
           {"a%2Fb", std::nullopt},
           {"..~x?y", std::nullopt},
           {"ä", std::nullopt},
       }) {
    EXPECT_EQ(item_id_to_path(c.id), c.path) << c.id;
  }
}

// An absent port equals 443 for https and the host ignores case, while the path plays no part. A
// URL with a user name or password is refused even when its host matches.
TEST(SameGraphOrigin, ComparesSchemeHostAndPortOnly) {
  const std::string base = "https://graph.example/v1.0";
  struct Case {
    const char* url;
    bool same;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://graph.example/v1.0/me/drive/root/children?$skiptoken=x", true},
           {"https://GRAPH.example:443/other/path", true},
           {"https://graph.example:8443/v1.0/x", false},
           {"http://graph.example/v1.0/x", false},
           {"https://graph.example.evil/v1.0/x", false},
           {"https://user@graph.example/v1.0/x", false},
           {"https://:pw@graph.example/v1.0/x", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(is_same_graph_origin(c.url, base), c.same) << c.url;
  }
  EXPECT_TRUE(is_same_graph_origin("https://127.0.0.1:5000/a", "https://127.0.0.1:5000/v1.0"));
  EXPECT_FALSE(is_same_graph_origin("https://localhost:5000/a", "https://127.0.0.1:5000/v1.0"));
}

// Nine items go in and seven come out: the one with an empty name and the one without an id are
// dropped, and the rest keep their order. A usable drive id is put in front, as in "b!d1~f1"; one
// containing "~" or longer than 256 characters is left out, and the bare item id is used. A folder
// is never too large, whatever its size. A null "file" or "parentReference" reads as absent, and a
// missing size becomes 0.
TEST(GraphListReply, TurnsItemsIntoCloudItems) {
  // The raw string is interrupted once to insert 257 characters, one more than a drive id may
  // have. The item "has space" stays in the list although item_id_to_path() would refuse its id.
  const std::string body = R"({"@odata.context":"x","value":[
    {"id":"f1","name":"Folder","size":10000000000,"folder":{"childCount":2},"parentReference":{"driveId":"b!d1"}},
    {"id":"p1","name":"a.PDF","size":104857600,"file":{},"lastModifiedDateTime":"2024-05-01T10:00:00Z",
     "parentReference":{"driveId":"b!d1","id":"x"}},
    {"id":"j1","name":"big.jpg","size":3500001,"file":{"mimeType":"image/jpeg"},"parentReference":null},
    {"id":"j2","name":"ok.jpg","size":3500000,"file":null},
    {"id":"t1","name":"a.pdfx","file":{"mimeType":"text/plain; charset=UTF-8"},"parentReference":{"driveId":"b~x"}},
    {"id":"n1","name":"","size":1},
    {"name":"no id"},
    {"id":"l1","name":"long","parentReference":{"driveId":")" +
                           std::string(257, 'd') + R"("}},
    {"id":"has space","name":"odd id","deleted":{}}
  ],"@odata.nextLink":null})";
  auto reply = read_graph_list_reply(body);
  ASSERT_TRUE(reply);
  // An explicit null counts as no next page; a value of another type makes the reply unreadable,
  // as the next test shows.
  EXPECT_FALSE(reply->next_link);
  base::Json items = base::Json::array();
  for (const CloudItem& item : to_cloud_items(reply->value)) items.push_back(cloud_item_json(item));
  EXPECT_EQ(
      base::to_json_text(items),
      R"([{"id":"b!d1~f1","driveId":"b!d1","itemId":"f1","name":"Folder","isFolder":true,"size":10000000000,)"
      R"("mimeType":"","modifiedAt":"","supported":true,"tooLarge":false},)"
      R"({"id":"b!d1~p1","driveId":"b!d1","itemId":"p1","name":"a.PDF","isFolder":false,"size":104857600,)"
      R"("mimeType":"application/pdf","modifiedAt":"2024-05-01T10:00:00Z","supported":true,"tooLarge":false},)"
      R"({"id":"j1","driveId":"","itemId":"j1","name":"big.jpg","isFolder":false,"size":3500001,)"
      R"("mimeType":"image/jpeg","modifiedAt":"","supported":true,"tooLarge":true},)"
      R"({"id":"j2","driveId":"","itemId":"j2","name":"ok.jpg","isFolder":false,"size":3500000,)"
      R"("mimeType":"image/jpeg","modifiedAt":"","supported":true,"tooLarge":false},)"
      R"({"id":"t1","driveId":"","itemId":"t1","name":"a.pdfx","isFolder":false,"size":0,)"
      R"("mimeType":"text/plain; charset=utf-8","modifiedAt":"","supported":false,"tooLarge":false},)"
      R"({"id":"l1","driveId":"","itemId":"l1","name":"long","isFolder":false,"size":0,)"
      R"("mimeType":"application/octet-stream","modifiedAt":"","supported":false,"tooLarge":false},)"
      R"({"id":"has space","driveId":"","itemId":"has space","name":"odd id","isFolder":false,"size":0,)"
      R"("mimeType":"application/octet-stream","modifiedAt":"","supported":false,"tooLarge":false}])");
}

// The reader is strict about types: a null id, a fractional or negative size or a repeated key
// rejects the reply as a whole. That differs from an absent id, which costs just the one item.
// "value" itself may not be null or repeated.
TEST(GraphListReply, OneBadItemMakesTheReplyUnreadable) {
  for (const char* body : {
           R"({"value":[{"id":"a","name":"b","size":-1}]})",
           R"({"value":[{"id":null,"name":"b"}]})",
           R"({"value":[{"id":"a","name":null}]})",
           R"({"value":[{"id":"a","id":"b","name":"c"}]})",
           R"({"value":[{"id":"a","name":"b","file":{"mimeType":"x","mimeType":"y"}}]})",
           R"({"value":[{"id":"a","name":"b","file":"pdf"}]})",
           R"({"value":[{"id":"a","name":"b","file":{"mimeType":5}}]})",
           R"({"value":[{"id":"a","name":"b","parentReference":{"driveId":[]}}]})",
           R"({"value":[{"id":"a","name":"b","lastModifiedDateTime":0}]})",
           R"({"value":[{"id":"a","name":"b","size":1.5}]})",
           R"({"value":{"id":"a"}})",
           R"({"value":null})",
           R"({"value":[],"@odata.nextLink":5})",
           R"({"value":[],"value":[]})",
           R"([])",
           "not json",
       }) {
    EXPECT_FALSE(read_graph_list_reply(body)) << body;
  }
  // An absent "value" is allowed, unlike a null one: it gives an empty page and still keeps the
  // next link.
  auto empty = read_graph_list_reply(R"({"@odata.nextLink":"https://x/next"})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->value.empty());
  EXPECT_EQ(empty->next_link, "https://x/next");
}

// Adds links 0 to 32, one more than the table holds, so the token for link 0 is pushed out and
// those for 1 to 32 still resolve.
TEST(NextLinkTable, KeepsTheNewest32Tokens) {
  // The table outlives the tests, and entries left by another one would upset the counts below.
  clear_next_link_tokens();
  std::vector<std::string> tokens;
  for (int i = 0; i < 33; ++i) tokens.push_back(remember_next_link(fmt::format("https://g/next/{}", i)));
  EXPECT_FALSE(find_next_link(tokens[0]));
  for (int i = 1; i < 33; ++i) {
    EXPECT_EQ(find_next_link(tokens[i]), fmt::format("https://g/next/{}", i)) << i;
    EXPECT_EQ(tokens[i].size(), 22u);
  }
  // Looking up does not use a token up.
  EXPECT_EQ(find_next_link(tokens[32]), "https://g/next/32");
  // The returned object is a temporary that ends with this statement, before the next line touches
  // the table again.
  EXPECT_EQ(lock_next_link_tokens().entries().size(), 32u);
  clear_next_link_tokens();
  EXPECT_FALSE(find_next_link(tokens[32]));
}

// Clears the token table as well as signing in, because a new fixture alone would not remove
// tokens issued by an earlier test.
class ListTest : public testing::Test {
 protected:
  ListTest() {
    store.put_fresh("at");
    clear_next_link_tokens();
  }

  // With no arguments this lists the root. An empty folder or query is a separate input from an
  // absent one, and the first test below checks that both are treated alike.
  std::string list(std::optional<std::string> folder = std::nullopt,
                   std::optional<std::string> query = std::nullopt,
                   std::optional<std::string> next = std::nullopt) {
    return test::outcome(
        test::run_task(microsoft_list(store, std::move(folder), std::move(query), std::move(next))));
  }

  // The target of the last request Graph received.
  std::string last_target() {
    // back() on an empty log would be undefined, so a readable placeholder is returned for the
    // failure message.
    auto sent = server.http().requests();
    return sent.empty() ? std::string("<none>") : sent.back().target;
  }

  test::MicrosoftServer server;
  test::FakeMicrosoftAuthStore store;
};

constexpr std::string_view kOneFile = R"({"value":[{"id":"i1","name":"a.txt","size":3}]})";
// The exact result for kOneFile. The two constants must change together, since tests script one
// and expect the other.
constexpr std::string_view kOneFileItems =
    R"({"items":[{"id":"i1","driveId":"","itemId":"i1","name":"a.txt","isFolder":false,"size":3,)"
    R"("mimeType":"text/plain","modifiedAt":"","supported":true,"tooLarge":false}],"nextLink":null})";

// A query with any visible text wins, even over a folder; otherwise the folder is used, and
// without one the root. Blank includes the ideographic space U+3000. The search text is trimmed,
// its quotes are doubled for the q='...' literal and then it is percent-encoded: " O'Neil report "
// becomes O%27%27Neil%20report. Doubling must come first, since an encoded quote would no longer
// be found.
TEST_F(ListTest, ChoosesTheRequestFromTheArguments) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> query;
    std::string path;    // where the server answers
    std::string target;  // what was asked
  };
  // The search URL has its query form-encoded, "$" as %24 and "," as %2C, unlike kSelect.
  const std::string form_select =
      "%24top=50&%24select=id%2Cname%2Csize%2Cfolder%2Cfile%2ClastModifiedDateTime%2CparentReference";
  for (const auto& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt, "/me/drive/root/children", ""},
           {"", "", "/me/drive/root/children", ""},
           {std::nullopt, " \t\u3000", "/me/drive/root/children", ""},
           {"01F", " \n", "/me/drive/items/01F/children", ""},
           {"b!Ab_9~01ABC", std::nullopt, "/drives/b!Ab_9/items/01ABC/children", ""},
           {"01F", " O'Neil report ", "/me/drive/root/search(q='O%27%27Neil%20report')",
            "/v1.0/me/drive/root/search(q='O%27%27Neil%20report')?" + form_select},
           {std::nullopt, "Größe+50%/x", "/me/drive/root/search(q='Gr%C3%B6%C3%9Fe%2B50%25%2Fx')",
            "/v1.0/me/drive/root/search(q='Gr%C3%B6%C3%9Fe%2B50%25%2Fx')?" + form_select},
       }) {
    // Handlers are matched by path without the query string, so a wrong query would still be
    // answered; the target comparison below is what checks it.
    server.http().on(test::MicrosoftServer::graph(c.path), Reply::json(std::string(kOneFile)));
    EXPECT_EQ(list(c.folder, c.query), "ok " + std::string(kOneFileItems)) << c.path;
    // An empty target stands for the common form: the version prefix, the path and kSelect.
    const std::string target = c.target.empty() ? "/v1.0" + c.path + "?" + std::string(kSelect) : c.target;
    EXPECT_EQ(last_target(), target);
    EXPECT_EQ(*server.http().requests().back().header("authorization"), "Bearer at");
  }
}

// The token is obtained before the arguments are checked, the opposite of the order in a download.
// The first half shows the argument errors with a sign-in present; once it is removed, the same
// arguments give not_connected.
TEST_F(ListTest, RefusesBadArgumentsAfterTheTokenStep) {
  for (const char* folder : {"a~b~c", "~x", "x~", "has space", "a/../b"}) {
    EXPECT_EQ(list(folder), "error invalid_item_id") << folder;
  }
  EXPECT_EQ(list(std::string(257, 'a')), "error invalid_item_id");
  EXPECT_EQ(list(std::nullopt, std::nullopt, "never-issued"), "error invalid_next_link");
  EXPECT_TRUE(server.http().requests().empty());

  store.remove();
  EXPECT_EQ(list("a~b~c"), "error not_connected");
  EXPECT_EQ(list(std::nullopt, std::nullopt, "never-issued"), "error not_connected");
}

// A 404 for the root or a search means that the account has no drive, but for a folder it is just
// a missing folder. A 400 counts as no_drive when its body contains "SPO license" in that exact
// case, and again not for a folder. A successful reply that cannot be read gives list_failed
// without a status.
TEST_F(ListTest, MapsGraphFailures) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::optional<std::string> query;
    Reply reply;
    std::string answer;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"token refused", std::nullopt, std::nullopt, Reply::json("{}", 401), "error expired"},
           {"root without drive", std::nullopt, std::nullopt, Reply::json("{}", 404), "error no_drive"},
           {"search without drive", std::nullopt, "x", Reply::json("{}", 404), "error no_drive"},
           {"no licence", std::nullopt, std::nullopt,
            Reply::json(R"({"error":{"message":"Tenant does not have a SPO license."}})", 400),
            "error no_drive"},
           {"licence in other case", std::nullopt, std::nullopt, Reply::json("spo license", 400),
            "error list_failed:400"},
           {"folder missing", "01F", std::nullopt, Reply::json("{}", 404), "error list_failed:404"},
           {"folder without licence", "01F", std::nullopt, Reply::json("SPO license", 400),
            "error list_failed:400"},
           {"server error", std::nullopt, std::nullopt, Reply::json("{}", 503), "error list_failed:503"},
           {"unreadable", std::nullopt, std::nullopt, Reply::json(R"({"value":[{"id":1}]})"),
            "error list_failed"},
           {"not json", "01F", std::nullopt, Reply::text("<html>"), "error list_failed"},
       }) {
    SCOPED_TRACE(c.name);
    // The reply goes on all three paths, so the arguments of a case alone decide which one is
    // asked and how the failure is read.
    for (const char* path :
         {"/me/drive/root/children", "/me/drive/items/01F/children", "/me/drive/root/search(q='x')"})
      server.http().on(test::MicrosoftServer::graph(path), c.reply);
    EXPECT_EQ(list(c.folder, c.query), c.answer);
    EXPECT_TRUE(store.bytes()) << "a refused token leaves the sign-in in place";
  }
}

TEST_F(ListTest, ContinuesThroughNextLinkTokens) {
  // Built from the server's own Graph address; a link to another origin would be dropped and no
  // token would come back.
  const std::string second_page = server.graph_url("/me/drive/root/children?$skiptoken=p2");
  // One handler has to serve both pages because they share a path, so it tells them apart by the
  // skiptoken in the full target. It holds second_page by reference, which must outlive the
  // requests.
  server.http().on(test::MicrosoftServer::graph("/me/drive/root/children"), [&](const test::Request& r) {
    if (r.target.find("skiptoken=p2") != std::string::npos) return Reply::json(std::string(kOneFile));
    return Reply::json(R"({"value":[],"@odata.nextLink":")" + second_page + R"("})");
  });
  // Skips the "ok " in front of the JSON. An error outcome would not parse after the cut, and the
  // next check would stop the test.
  auto first = base::parse_json(list().substr(3));
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)["nextLink"].is_string());
  const std::string token = (*first)["nextLink"].get<std::string>();
  EXPECT_EQ(token.size(), 22u);
  // The caller must not see the real URL inside the token.
  EXPECT_EQ(token.find(second_page), std::string::npos);

  // The token stands for the URL, which is fetched as Graph gave it; the other arguments do not count.
  EXPECT_EQ(list("a~b~c", "ignored", token), "ok " + std::string(kOneFileItems));
  // The stored URL goes out as it is, with no kSelect added; appending one would change the page
  // that was asked for.
  EXPECT_EQ(last_target(), "/v1.0/me/drive/root/children?$skiptoken=p2");
  // Paging back through it repeats the request.
  EXPECT_EQ(list(std::nullopt, std::nullopt, token), "ok " + std::string(kOneFileItems));

  // Disconnecting empties the token table too. A new sign-in is stored afterwards because without
  // it the call would stop at not_connected before reaching the lookup.
  ASSERT_TRUE(microsoft_disconnect(store));
  store.put_fresh("at");
  EXPECT_EQ(list(std::nullopt, std::nullopt, token), "error invalid_next_link");
}

// An unacceptable link does not fail the page: the items are returned and "nextLink" is null. The
// four links differ from the Graph address in host name, user part, scheme and port.
TEST_F(ListTest, DropsNextLinksOffTheGraphOrigin) {
  const std::string port = std::to_string(server.http().port());
  // The braces need one common element type, so the last link, the only one not built by adding
  // strings, is wrapped in std::string.
  for (const std::string& link :
       {"https://localhost:" + port + "/v1.0/next", "https://u@127.0.0.1:" + port + "/v1.0/next",
        "http://127.0.0.1:" + port + "/v1.0/next", std::string("https://127.0.0.1:1/v1.0/next")}) {
    server.http().on(test::MicrosoftServer::graph("/me/drive/root/children"),
                     Reply::json(R"({"value":[],"@odata.nextLink":")" + link + R"("})"));
    EXPECT_EQ(list(), R"(ok {"items":[],"nextLink":null})") << link;
  }
  // A refused link must not reach the table at all; hiding its token from the caller would not be
  // enough.
  EXPECT_TRUE(lock_next_link_tokens().entries().empty());
}

}  // namespace
}  // namespace services
